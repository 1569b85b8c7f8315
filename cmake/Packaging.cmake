# The Debian package of the program, made by CPack (`cpack -G DEB` in a build tree;
# scripts/build-package.sh does a release build and that), and the files that go with the
# program besides those src/app installs: the AppStream metadata, the manual page, the
# copyright file and the changelog. `cmake --install` installs them too.
#
# The package holds the install component "app": the program, its desktop entry, AppStream
# metadata, icon, manual page and documents. The stand-in service and the tests install nothing.
#
# The "package" preset (CMakePresets.json) is the build to package: Release without tests or
# benchmarks, with Debian's hardening flags (those of dpkg-buildflags with hardening=+all, plus
# stack-clash and CET protection), source paths mapped to "." (-ffile-prefix-map), and rcc
# output in format 1, which stores no file times, so the icon's checkout time does not end up in
# the program. Two clean builds of one commit, in different folders, give the same bytes.
# Warnings are errors there as in every other preset when CORVANTA_WERROR is set (CI sets it).
#
# lintian finds nothing to complain about; should a warning ever have to stay, override it in
# packaging/lintian-overrides (one line of reason above each override) installed as
# share/lintian/overrides/corvanta-chat.
include(GNUInstallDirs)

# Named and versioned by the packaged metadata (top-level CMakeLists.txt): corvanta-chat 1.0.3.
string(TOLOWER "${CORVANTA_PACKAGED_NAME}" CORVANTA_PACKAGE_NAME)
set(CORVANTA_PACKAGE_MAINTAINER "Corvanta <support@corvanta.ai>"
  CACHE STRING "Maintainer field of the Debian package and its changelog")
set(CORVANTA_PACKAGE_HOMEPAGE "https://chat.corvanta.ai")
set(CORVANTA_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${CORVANTA_PACKAGE_NAME})
set(_corvanta_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_corvanta_generated ${PROJECT_BINARY_DIR}/packaging)

# The release's date, in the changelog, the manual page and the AppStream metadata, is the date
# of the time the package's files carry: SOURCE_DATE_EPOCH when it is set (build-package.sh sets
# it), else the time of the last commit, so that a package says when the commit it was built
# from was made and two builds of one commit agree. A tree that is not a git checkout and has no
# SOURCE_DATE_EPOCH gets today's date.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(_corvanta_release_time "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE _corvanta_release_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE _corvanta_rc)
  if(NOT _corvanta_rc EQUAL 0 OR _corvanta_release_time STREQUAL "")
    string(TIMESTAMP _corvanta_release_time "%s" UTC)
  endif()
endif()
if(NOT _corvanta_release_time MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, not \"${_corvanta_release_time}\"")
endif()
execute_process(COMMAND date -u -d "@${_corvanta_release_time}" +%F
  OUTPUT_VARIABLE CORVANTA_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date -u -R -d "@${_corvanta_release_time}"
  OUTPUT_VARIABLE CORVANTA_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# The AppStream metadata, with this version's release and its date.
configure_file(${_corvanta_packaging}/ai.corvanta.Chat.metainfo.xml.in ${_corvanta_generated}/ai.corvanta.Chat.metainfo.xml
  @ONLY)
install(FILES ${_corvanta_generated}/ai.corvanta.Chat.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)

# The manual page and the changelog, gzip'ed as Debian wants them: at most compression, with
# no name or time stamp inside, so the same sources give the same bytes.
function(corvanta_gzip_template template output)
  configure_file(${template} ${_corvanta_generated}/${output} @ONLY)
  execute_process(COMMAND gzip -9 -n -c ${_corvanta_generated}/${output}
    OUTPUT_FILE ${_corvanta_generated}/${output}.gz RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${_corvanta_generated}/${output}")
  endif()
endfunction()
corvanta_gzip_template(${_corvanta_packaging}/corvanta-chat.1.in corvanta-chat.1)
corvanta_gzip_template(${_corvanta_packaging}/changelog.in changelog)

install(FILES ${_corvanta_generated}/corvanta-chat.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT app)
# A native package (its version has no Debian revision) keeps its changelog as changelog.gz.
install(FILES ${_corvanta_packaging}/copyright ${_corvanta_generated}/changelog.gz
  DESTINATION ${CORVANTA_PACKAGE_DOCDIR} COMPONENT app)

# A stripped install (CPack strips) also drops the compiler's version notes, as Debian's own
# packages do (dh_strip).
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:corvanta-chat>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT app)

# Directories made by the install get the usual modes whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CORVANTA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${CORVANTA_PACKAGED_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvanta")
set(CPACK_PACKAGE_CONTACT "${CORVANTA_PACKAGE_MAINTAINER}")
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};app;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for the Corvanta AI chat service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Corvanta Chat is a native desktop client for the hosted Corvanta AI chat
service. Sign in once with the e-mail address and password of a service
account: the client obtains an API key from the service and keeps it on disk,
encrypted with AES-256-GCM under a key derived from the host name and the
login name: a copy of the file is of no use elsewhere, but any program that
runs as the same user can open it. From then on it opens straight into the
chat workspace, with the recent conversations beside the current one and a
multi-line input.

Every conversation and message is kept in a local SQLite database in the
user's data folder.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CORVANTA_PACKAGE_HOMEPAGE}")
# Linked libraries: computed by dpkg-shlibdeps from the binary. Added to them, what the program
# needs without linking it: libcurl, opened with dlopen on the first request, in the version
# src/api/curl_loader.cpp gives the reasons for (the packaging test holds the two to the same
# number), and the certificate store that libcurl verifies the service against. The message
# view reads one structure of Qt's private text engine (src/chat/message_layout.cpp), which
# Debian keeps stable only within one Qt release: the package asks for exactly that release,
# as Debian's own packages that use Qt's private headers do.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.87.0), ca-certificates, qt6-base-abi (= ${Qt6_VERSION})")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

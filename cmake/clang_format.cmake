# Formats the tracked C++ files with clang-format and the repository's .clang-format, or checks
# that they already are. Run by the "format" and "check-format" targets and the "format" test
# (cmake/Format.cmake):
#
#   cmake -DCLANG_FORMAT=<program> -DSOURCE_DIR=<checkout> -DMODE=fix|check -P clang_format.cmake
#
# The files are those git tracks (*.cpp, *.h), so a file is covered from its first commit and
# build folders never are. "check" names each file that disagrees and fails.
foreach(var CLANG_FORMAT SOURCE_DIR MODE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "clang_format.cmake needs -D${var}=...")
  endif()
endforeach()

find_program(GIT git)
if(NOT GIT)
  message(FATAL_ERROR "git is needed to list the tracked files")
endif()
execute_process(COMMAND ${GIT} ls-files -- "*.cpp" "*.h"
  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE tracked RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}: not a git checkout?")
endif()
string(REPLACE "\n" ";" files "${tracked}")
# A file deleted in the working tree but not yet in git is no longer there to format.
set(present)
foreach(f IN LISTS files)
  if(EXISTS ${SOURCE_DIR}/${f})
    list(APPEND present ${f})
  endif()
endforeach()
list(LENGTH present count)

if(MODE STREQUAL "fix")
  execute_process(COMMAND ${CLANG_FORMAT} -i --style=file ${present}
    WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "clang-format failed")
  endif()
  message(STATUS "formatted ${count} files")
elseif(MODE STREQUAL "check")
  # One warning per place that would change, each starting with the file's name.
  execute_process(COMMAND ${CLANG_FORMAT} --dry-run --style=file ${present}
    WORKING_DIRECTORY ${SOURCE_DIR} ERROR_VARIABLE report RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "clang-format failed:\n${report}")
  endif()
  string(REGEX MATCHALL "(^|\n)[^\n:]+:[0-9]+:[0-9]+: warning:" places "${report}")
  set(differ)
  foreach(place IN LISTS places)
    string(REGEX REPLACE "^\n?([^\n:]+):.*" "\\1" name "${place}")
    list(APPEND differ ${name})
  endforeach()
  list(REMOVE_DUPLICATES differ)
  list(LENGTH differ bad)
  if(bad GREATER 0)
    list(JOIN differ "\n  " listing)
    message(FATAL_ERROR "${bad} of ${count} tracked C++ files disagree with .clang-format "
      "(the \"format\" target fixes them):\n  ${listing}")
  endif()
  message(STATUS "all ${count} tracked C++ files agree with .clang-format")
else()
  message(FATAL_ERROR "MODE must be fix or check, not ${MODE}")
endif()

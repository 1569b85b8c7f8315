# clang-format over the tracked C++ files (cmake/clang_format.cmake): the "format" target
# rewrites them, "check-format" fails when one disagrees with .clang-format. The test suite runs
# the same check as the test "format" (tests/CMakeLists.txt). Debian's clang-format package
# (scripts/setup.sh) provides the program.
find_program(CORVANTA_CLANG_FORMAT NAMES clang-format clang-format-16 clang-format-14)
if(CORVANTA_CLANG_FORMAT)
  # The script goes last: cmake reads -D only before -P.
  set(CORVANTA_FORMAT_COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${CORVANTA_CLANG_FORMAT}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR})
  set(CORVANTA_FORMAT_SCRIPT -P ${PROJECT_SOURCE_DIR}/cmake/clang_format.cmake)
  add_custom_target(format COMMAND ${CORVANTA_FORMAT_COMMAND} -DMODE=fix ${CORVANTA_FORMAT_SCRIPT}
    COMMENT "Formatting the tracked C++ files" VERBATIM USES_TERMINAL)
  add_custom_target(check-format COMMAND ${CORVANTA_FORMAT_COMMAND} -DMODE=check ${CORVANTA_FORMAT_SCRIPT}
    COMMENT "Checking the tracked C++ files against .clang-format" VERBATIM USES_TERMINAL)
endif()

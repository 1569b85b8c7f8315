# Settings every target of ours shares: language level, warnings, sanitizers.
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

add_library(corvanta_build_settings INTERFACE)
target_compile_options(corvanta_build_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  $<$<BOOL:${CORVANTA_WERROR}>:-Werror>)
target_compile_definitions(corvanta_build_settings INTERFACE
  $<$<CONFIG:Debug>:CORVANTA_DEBUG=1>)

# GUI code: no connect() without a context object, no Qt keywords.
add_library(corvanta_gui_settings INTERFACE)
target_link_libraries(corvanta_gui_settings INTERFACE corvanta_build_settings)
target_compile_definitions(corvanta_gui_settings INTERFACE
  QT_NO_CONTEXTLESS_CONNECT QT_NO_KEYWORDS QT_NO_FOREACH)

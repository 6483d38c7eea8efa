# Shared compile settings and target helpers.

add_library(fernquill_options INTERFACE)
target_compile_options(fernquill_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  # GCC 12 reports impossible overlaps in inlined std::string code at -O2
  # and above (a known false positive of that release).
  -Wno-restrict
  -Werror)
target_compile_definitions(fernquill_options INTERFACE
  FERNQUILL_VERSION="${PROJECT_VERSION}"
  BOOST_ASIO_NO_DEPRECATED
  # GCC 12 frees some coroutine frames with the global sized delete instead of
  # the frame's own operator delete, which breaks Asio's recycling allocator
  # (a real mismatch, seen by AddressSanitizer). Frames use the global heap.
  BOOST_ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING
  SPDLOG_FMT_EXTERNAL)
target_link_libraries(fernquill_options INTERFACE Threads::Threads)

if(FERNQUILL_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(fernquill_options INTERFACE ${_san})
  target_link_options(fernquill_options INTERFACE ${_san})
endif()

# Adds every direct subdirectory of DIR (relative to the calling directory)
# that holds a CMakeLists.txt.
function(fernquill_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# fernquill_library(<target> SOURCES ... [DEPS ...])
# A module library; its headers sit beside its sources and are included as
# "<module>/<header>.h" from the directory above the module.
function(fernquill_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  # A module nested in another (src/ssh/exec) is included by its full path
  # ("ssh/exec/x.h"), so the include root is the top src/ or libs/ directory.
  get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  get_filename_component(parent_name ${parent} NAME)
  while(NOT parent_name STREQUAL "src" AND NOT parent_name STREQUAL "libs"
        AND NOT parent STREQUAL CMAKE_SOURCE_DIR AND NOT parent STREQUAL "/")
    get_filename_component(parent ${parent} DIRECTORY)
    get_filename_component(parent_name ${parent} NAME)
  endwhile()
  if(parent STREQUAL CMAKE_SOURCE_DIR OR parent STREQUAL "/")
    get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  endif()
  target_include_directories(${name} PUBLIC ${parent})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE fernquill_options)
  # Warnings and sanitizer flags reach dependents through their own options.
  target_compile_features(${name} PUBLIC cxx_std_20)
endfunction()

# fernquill_program(<target> SOURCES ... [DEPS ...])
function(fernquill_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE fernquill_options ${ARG_DEPS})
endfunction()

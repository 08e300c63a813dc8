# Catches a function grown past 60 lines in src/ or app/ (docs/design.md,
# Functions): such a function has seams it should have been split along.
# Tables of rows (functions named *_rows) are exempt. Reads the sources with
# Universal Ctags, which gives each function's first and last line; without
# it the check says so and skips.
#   cmake -DSOURCE_DIR=<checkout> [-DMAX_LINES=60] -P tests/function_length.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED MAX_LINES)
  set(MAX_LINES 60)
endif()
find_program(CTAGS NAMES ctags-universal universal-ctags ctags)
if(CTAGS)
  execute_process(COMMAND "${CTAGS}" --version OUTPUT_VARIABLE version
                  ERROR_QUIET)
endif()
if(NOT CTAGS OR NOT version MATCHES "Universal Ctags")
  message("skipped: the function-length check needs Universal Ctags (universal-ctags)")
  return()
endif()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/src/*.cc" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/app/*.cc")
list(SORT sources)
execute_process(COMMAND "${CTAGS}" --fields=+ne --kinds-c++=f --excmd=number
                        -o - ${sources}
                WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE tags
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctags failed on the sources (${status})")
endif()
# CMake lists split at ';' and group within [ ]: neither may stay.
string(REGEX REPLACE "[][;]" "_" tags "${tags}")
string(REPLACE "\n" ";" tags "${tags}")
set(problems "")
set(functions 0)
foreach(tag IN LISTS tags)
  if(NOT tag MATCHES "^([^\t]+)\t([^\t]+)\t.*\tline:([0-9]+)\t.*end:([0-9]+)")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(file "${CMAKE_MATCH_2}")
  set(first "${CMAKE_MATCH_3}")
  math(EXPR length "${CMAKE_MATCH_4} - ${first} + 1")
  math(EXPR functions "${functions} + 1")
  if(length GREATER MAX_LINES AND NOT name MATCHES "_rows$")
    list(APPEND problems "${file}:${first} ${name} is ${length} lines")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "functions over ${MAX_LINES} lines (docs/design.md):\n  ${text}")
endif()
message(STATUS "functions: ${functions}, none over ${MAX_LINES} lines")

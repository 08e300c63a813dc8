# Catches the layering going wrong: a folder of the library that includes
# a folder which, directly or through others, includes it back (the two
# can then no longer be read, tested or changed one below the other), or
# includes another folder's private header (src/D/*.h); a
# public header without a source of its own name; an include guard that
# no longer names its header's path. The rules are docs/design.md's.
#   cmake -DSOURCE_DIR=<checkout> -P tests/layers.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cc"
     "${SOURCE_DIR}/include/parsum/*.h")

# The folder a file belongs to: its directory under src/ or
# include/parsum/. The sweep's plan (plan.h, plan.cc) lies at the bottom of
# the sweep while the sweep's own folder holds its top (the program), so
# the plan counts as a folder of its own.
function(node_of path out)
  string(REGEX REPLACE "^(src|include/parsum)/" "" rel "${path}")
  string(REGEX REPLACE "^parsum/" "" rel "${rel}")
  get_filename_component(dir "${rel}" DIRECTORY)
  get_filename_component(stem "${rel}" NAME_WE)
  if(dir STREQUAL "sweep" AND stem STREQUAL "plan")
    set(dir "sweep/plan")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

set(nodes "")
set(problems "")
foreach(file IN LISTS files)
  node_of("${file}" from)
  list(APPEND nodes "${from}")
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^#include \"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" target "${line}")
    if(NOT target MATCHES "/")
      continue()  # beside the file, in its own folder
    endif()
    node_of("${target}" to)
    if(NOT target MATCHES "^parsum/" AND NOT to STREQUAL from)
      list(APPEND problems "${file} includes ${target}, private to ${to}")
    endif()
    if(NOT to STREQUAL from)
      string(MAKE_C_IDENTIFIER "${from}" from_id)
      list(APPEND edges_${from_id} "${to}")
      string(MAKE_C_IDENTIFIER "${to}" to_id)
      set(why_${from_id}__${to_id} "${file} includes ${target}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES nodes)

# What each folder reaches through its includes, to a fixed point.
foreach(node IN LISTS nodes)
  string(MAKE_C_IDENTIFIER "${node}" id)
  if(DEFINED edges_${id})
    list(REMOVE_DUPLICATES edges_${id})
  endif()
  set(reach_${id} ${edges_${id}})
endforeach()
set(changed TRUE)
while(changed)
  set(changed FALSE)
  foreach(node IN LISTS nodes)
    string(MAKE_C_IDENTIFIER "${node}" id)
    set(before ${reach_${id}})
    foreach(next IN LISTS before)
      string(MAKE_C_IDENTIFIER "${next}" next_id)
      list(APPEND reach_${id} ${reach_${next_id}})
    endforeach()
    list(REMOVE_DUPLICATES reach_${id})
    list(LENGTH before n_before)
    list(LENGTH reach_${id} n_after)
    if(NOT n_before EQUAL n_after)
      set(changed TRUE)
    endif()
  endforeach()
endwhile()

foreach(node IN LISTS nodes)
  string(MAKE_C_IDENTIFIER "${node}" id)
  foreach(next IN LISTS edges_${id})
    string(MAKE_C_IDENTIFIER "${next}" next_id)
    if("${node}" IN_LIST reach_${next_id})
      list(APPEND problems
           "${node} includes ${next} (${why_${id}__${next_id}}), which includes ${node} back")
    endif()
  endforeach()
endforeach()

# Every public header is its unit's: src/D/N.cc, or variants src/D/N_*.cc,
# unless it holds only types and inline code and says so.
file(GLOB_RECURSE headers RELATIVE "${SOURCE_DIR}/include/parsum"
     "${SOURCE_DIR}/include/parsum/*.h")
foreach(header IN LISTS headers)
  get_filename_component(dir "${header}" DIRECTORY)
  get_filename_component(stem "${header}" NAME_WE)
  file(GLOB sources "${SOURCE_DIR}/src/${dir}/${stem}.cc"
       "${SOURCE_DIR}/src/${dir}/${stem}_*.cc")
  file(STRINGS "${SOURCE_DIR}/include/parsum/${header}" header_only
       REGEX "^// Header only")
  if(NOT sources AND NOT header_only)
    list(APPEND problems
         "include/parsum/${header} has no src/${dir}/${stem}.cc (nor ${stem}_*.cc) and does not say it is header only")
  endif()
endforeach()

# Include guards: PARSUM_ and the path under include/ or src/.
foreach(file IN LISTS files)
  if(NOT file MATCHES "\\.h$")
    continue()
  endif()
  string(REGEX REPLACE "^(src|include)/" "" rel "${file}")
  string(REGEX REPLACE "^parsum/" "" rel "${rel}")
  string(TOUPPER "PARSUM_${rel}_" guard)
  string(MAKE_C_IDENTIFIER "${guard}" guard)
  file(STRINGS "${SOURCE_DIR}/${file}" first REGEX "^#ifndef " LIMIT_COUNT 1)
  if(NOT first STREQUAL "#ifndef ${guard}")
    list(APPEND problems "${file}: guard '${first}', not '#ifndef ${guard}'")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "layers (docs/design.md):\n  ${text}")
endif()
list(LENGTH nodes n)
message(STATUS "layers: ${n} folders, no include cycle; every public header has its unit; guards match")

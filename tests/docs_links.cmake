# Catches a user's guide that sends its reader nowhere: a relative link in
# README.md or docs/*.md to a file that was moved, renamed or never added,
# an anchor to a heading that was reworded, a link that leaves the
# repository, and a README that has grown back into a manual.
#
#   cmake -DROOT=<dir> [-DMAX_README_LINES=220] [-DAWAITED=docs/a.md,docs/b.md]
#         -P docs_links.cmake
#
# Links in fenced code blocks and inline code are not links and are
# skipped, as are http(s) and mailto targets. An anchor is checked against
# the headings of the target file, slugged as GitHub does for ASCII text.
# AWAITED names docs files that other work adds: a link to one that is not
# there yet makes the check report itself skipped, not passed, and once the
# file exists it is checked like any other.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "docs_links.cmake: pass -DROOT=<repository>")
endif()
if(NOT DEFINED MAX_README_LINES)
  set(MAX_README_LINES 220)
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
string(REPLACE "," ";" AWAITED "${AWAITED}")

# The lines of FILE as a list in OUT. A CMake list splits on semicolons
# and treats square brackets specially, so semicolons are dropped and
# brackets stand as @LB@ and @RB@; empty lines are kept.
function(read_lines file out)
  file(READ "${file}" text)
  string(REPLACE ";" "" text "${text}")
  string(REPLACE "[" "@LB@" text "${text}")
  string(REPLACE "]" "@RB@" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The lines of FILE outside fenced code blocks, inline code removed, in
# OUT; with HEADINGS, only the headings' text.
function(prose_lines file out)
  cmake_parse_arguments(PARSE_ARGV 2 arg "HEADINGS" "" "")
  read_lines("${file}" raw)
  set(lines "")
  set(fenced FALSE)
  foreach(line IN LISTS raw)
    if(line MATCHES "^[ ]*```")
      if(fenced)
        set(fenced FALSE)
      else()
        set(fenced TRUE)
      endif()
      continue()
    endif()
    if(fenced)
      continue()
    endif()
    if(arg_HEADINGS)
      if(NOT line MATCHES "^#+[ ]+(.*)$")
        continue()
      endif()
      set(line "${CMAKE_MATCH_1}")
    else()
      string(REGEX REPLACE "`[^`]*`" "" line "${line}")
    endif()
    list(APPEND lines "${line}")
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The GitHub anchors of FILE's headings, in OUT.
function(heading_anchors file out)
  prose_lines("${file}" headings HEADINGS)
  set(anchors "")
  foreach(heading IN LISTS headings)
    string(REPLACE "@LB@" "[" slug "${heading}")
    string(REPLACE "@RB@" "]" slug "${slug}")
    string(TOLOWER "${slug}" slug)
    string(STRIP "${slug}" slug)
    string(REGEX REPLACE "[^a-z0-9 _-]" "" slug "${slug}")
    string(REPLACE " " "-" slug "${slug}")
    list(APPEND anchors "${slug}")
  endforeach()
  set(${out} "${anchors}" PARENT_SCOPE)
endfunction()

set(broken 0)
set(awaited_missing "")

file(GLOB docs RELATIVE "${ROOT}" "${ROOT}/docs/*.md")
set(pages README.md ${docs})
if(NOT EXISTS "${ROOT}/README.md")
  message(FATAL_ERROR "docs_links.cmake: no README.md in ${ROOT}")
endif()

file(READ "${ROOT}/README.md" readme_text)
string(REGEX MATCHALL "\n" newlines "${readme_text}")
list(LENGTH newlines readme_count)
if(readme_count GREATER MAX_README_LINES)
  message("README.md has ${readme_count} lines, more than ${MAX_README_LINES}: "
          "the manual belongs in docs/")
  math(EXPR broken "${broken} + 1")
endif()

foreach(page IN LISTS pages)
  get_filename_component(page_dir "${ROOT}/${page}" DIRECTORY)
  prose_lines("${ROOT}/${page}" lines)
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "@RB@\\([^)]*\\)" links "${line}")
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^@RB@\\(([^)]*)\\)$" "\\1" target "${link}")
      # A title after the target: [x](file "title").
      string(REGEX REPLACE "[ ]+\"[^\"]*\"$" "" target "${target}")
      if(target MATCHES "^(https?|mailto):")
        continue()
      endif()
      set(anchor "")
      set(path "${target}")
      if(target MATCHES "^([^#]*)#(.*)$")
        set(path "${CMAKE_MATCH_1}")
        set(anchor "${CMAKE_MATCH_2}")
      endif()
      if(path STREQUAL "")
        set(resolved "${ROOT}/${page}")
      else()
        get_filename_component(resolved "${page_dir}/${path}" ABSOLUTE)
      endif()
      file(RELATIVE_PATH inside "${ROOT}" "${resolved}")
      if(inside MATCHES "^\\.\\./" OR inside STREQUAL "..")
        message("${page}: '${target}' leaves the repository")
        math(EXPR broken "${broken} + 1")
        continue()
      endif()
      if(NOT EXISTS "${resolved}")
        if(inside IN_LIST AWAITED)
          list(APPEND awaited_missing "${inside}")
          continue()
        endif()
        message("${page}: '${target}': no file ${inside}")
        math(EXPR broken "${broken} + 1")
        continue()
      endif()
      if(NOT anchor STREQUAL "" AND resolved MATCHES "\\.md$")
        heading_anchors("${resolved}" anchors)
        if(NOT anchor IN_LIST anchors)
          message("${page}: '${target}': ${inside} has no heading #${anchor}")
          math(EXPR broken "${broken} + 1")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(broken GREATER 0)
  message(FATAL_ERROR "${broken} faults")
endif()
list(REMOVE_DUPLICATES awaited_missing)
if(awaited_missing)
  string(REPLACE ";" ", " awaited_text "${awaited_missing}")
  message("skipped: every link resolves except to ${awaited_text}, "
          "linked ahead of the work that adds them")
  return()
endif()
message("every relative link in README.md and docs/*.md resolves")

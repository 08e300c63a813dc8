# Catches a fallible call whose result can be dropped unseen: a function
# declared in a header that returns bool and takes `std::string& error`
# must be [[nodiscard]] (docs/design.md, Errors), so that the compiler
# (-Werror=unused-result) refuses a caller that ignores the failure.
#   cmake -DSOURCE_DIR=<checkout> -P tests/conventions.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE headers RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/include/parsum/*.h")
set(problems "")
set(checked 0)
foreach(header IN LISTS headers)
  file(READ "${SOURCE_DIR}/${header}" text)
  # CMake's lists split at ';': a declaration has none before its ')'.
  string(REPLACE ";" "," text "${text}")
  string(REGEX MATCHALL
         "(\\[\\[nodiscard\\]\\][ \n]+)?((static|inline|virtual|friend|constexpr)[ \n]+)*bool[ \n]+[A-Za-z_][A-Za-z_0-9]* *\\([^)]*std::string& error[^)]*\\)"
         declarations "${text}")
  foreach(d IN LISTS declarations)
    math(EXPR checked "${checked} + 1")
    if(NOT d MATCHES "^\\[\\[nodiscard\\]\\]")
      string(REGEX MATCH "bool +[A-Za-z_][A-Za-z_0-9]*" name "${d}")
      list(APPEND problems "${header}: '${name}' takes std::string& error but is not [[nodiscard]]")
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " message)
  message(FATAL_ERROR "conventions (docs/design.md):\n  ${message}")
endif()
message(STATUS "conventions: ${checked} fallible calls, each [[nodiscard]]")

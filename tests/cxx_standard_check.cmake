# cxx_standard_check.cmake - the C++ headers need C++20, and below it they say so
# in one error and nothing else: each of vornlzw.hpp and
# vornlzw_predictors.hpp compiled as C++17 must fail with exactly one
# diagnostic line, the #error that names C++20.
#   cmake -DCXX=compiler -DINCLUDE_DIR=include -DWORK=dir -P cxx_standard_check.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY "${WORK}")
foreach(header vornlzw.hpp vornlzw_predictors.hpp)
  set(source "${WORK}/uses_${header}.cpp")
  file(WRITE "${source}" "#include <${header}>\nint main() { return 0; }\n")
  execute_process(COMMAND "${CXX}" -std=c++17 -fsyntax-only -I "${INCLUDE_DIR}" "${source}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${header} compiled as C++17 without an error")
  endif()
  string(REGEX MATCHALL "(error|warning):[^\n]*" diagnostics "${out}")
  list(LENGTH diagnostics count)
  if(NOT count EQUAL 1 OR NOT diagnostics MATCHES "${header} needs C\\+\\+20")
    message(FATAL_ERROR "${header} as C++17: expected one error that asks for C++20, got:\n${out}")
  endif()
endforeach()
message(STATUS "both C++ headers stop below C++20 with one clear error")

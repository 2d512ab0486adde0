# man_page_check.cmake - the manual page vornlzw(1) describes every command
# and every option that the tool's help texts show: `vornlzw --help` and the
# --help of each command that has its own (gif-frames, tiff-strips, and any
# later one).
#   cmake -DTOOL=vornlzw -DMAN_PAGE=vornlzw.1 -P man_page_check.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${MAN_PAGE}" page)
# The page's text without roff escapes: \- is a hyphen, \fB... change fonts.
string(REPLACE "\\-" "-" page "${page}")
string(REGEX REPLACE "\\\\f[BIRP]" "" page "${page}")

set(missing)
set(seen)
function(check_help args)
  execute_process(COMMAND "${TOOL}" ${args} OUTPUT_VARIABLE help ERROR_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vornlzw ${args} failed (${rc}):\n${help}")
  endif()
  # Commands from the usage lines, options wherever the text shows them.
  # (Brackets and the like become spaces first: in a CMake list a bracket
  # would join elements.)
  string(REGEX REPLACE "[][(){}|/,;=]" " " help "${help}")
  string(REGEX MATCHALL "vornlzw [a-z][a-z-]+" commands "${help}")
  string(REGEX MATCHALL "[ \t\n]--?[a-z][a-z0-9-]*" options "\n${help}")
  foreach(item IN LISTS commands options)
    string(REGEX REPLACE "^vornlzw |^[ \t\n]" "" word "${item}")
    if(word IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${word}")
    if(NOT page MATCHES "(^|[^a-z0-9-])${word}([^a-z0-9-]|$)")
      list(APPEND missing "${word} (from vornlzw ${args})")
    endif()
  endforeach()
  set(missing "${missing}" PARENT_SCOPE)
  set(seen "${seen}" PARENT_SCOPE)
endfunction()

check_help("--help")
# Each command of the usage lines that has a --help of its own (gif-frames
# and tiff-strips must have one).
execute_process(COMMAND "${TOOL}" --help OUTPUT_VARIABLE main_help)
string(REGEX MATCHALL "vornlzw [a-z][a-z-]+" commands "${main_help}")
list(REMOVE_DUPLICATES commands)
foreach(item IN LISTS commands)
  string(REPLACE "vornlzw " "" command "${item}")
  execute_process(COMMAND "${TOOL}" ${command} --help RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0 OR command MATCHES "^(gif-frames|tiff-strips)$")
    check_help("${command};--help")
  endif()
endforeach()

list(LENGTH seen count)
if(count LESS 10)
  message(FATAL_ERROR "found only ${count} commands and options in the help texts: ${seen}")
endif()
if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "${MAN_PAGE} does not describe:\n  ${text}")
endif()
message(STATUS "the manual page describes all ${count} commands and options of the help texts")

# version_check.cmake - the version is the same everywhere it shows: the
# macros in vornlzw.h (VORNLZW_VERSION_STRING is MAJOR.MINOR.PATCH), the
# shared library's file name and soname, `vornlzw --version`, vornlzw.pc,
# the CMake package's version file and the manual page.
#   cmake -DHEADER=... -DLIBRARY=... -DPC=... -DCONFIG_VERSION=...
#         [-DTOOL=... -DMAN_PAGE=...] -P version_check.cmake
cmake_minimum_required(VERSION 3.25)
set(failures)
macro(expect what got want)
  if(NOT "${got}" STREQUAL "${want}")
    list(APPEND failures "${what}: '${got}', expected '${want}'")
  endif()
endmacro()

file(STRINGS "${HEADER}" lines REGEX "^#define VORNLZW_VERSION_")
foreach(part MAJOR MINOR PATCH)
  if(NOT lines MATCHES "VORNLZW_VERSION_${part} +([0-9]+)")
    message(FATAL_ERROR "${HEADER}: no VORNLZW_VERSION_${part}")
  endif()
  set(${part} ${CMAKE_MATCH_1})
endforeach()
string(REGEX MATCH "VORNLZW_VERSION_STRING +\"([^\"]*)\"" _ "${lines}")
set(version "${CMAKE_MATCH_1}")
expect("VORNLZW_VERSION_STRING" "${version}" "${MAJOR}.${MINOR}.${PATCH}")

# libvornlzw.so.MAJOR.MINOR.PATCH, soname libvornlzw.so.MAJOR
get_filename_component(library_name "${LIBRARY}" NAME)
expect("shared library file" "${library_name}" "libvornlzw.so.${version}")
execute_process(COMMAND readelf -d "${LIBRARY}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
string(REGEX MATCH "SONAME[^\n]*\\[([^]\n]*)\\]" _ "${dynamic}")
expect("soname" "${CMAKE_MATCH_1}" "libvornlzw.so.${MAJOR}")

file(STRINGS "${PC}" pc_version REGEX "^Version:")
expect("vornlzw.pc" "${pc_version}" "Version: ${version}")

set(PACKAGE_FIND_VERSION "${version}")
string(REPLACE "." ";" find_parts "${version}")
list(GET find_parts 0 PACKAGE_FIND_VERSION_MAJOR)
list(GET find_parts 1 PACKAGE_FIND_VERSION_MINOR)
list(GET find_parts 2 PACKAGE_FIND_VERSION_PATCH)
include("${CONFIG_VERSION}")
expect("vornlzwConfigVersion.cmake PACKAGE_VERSION" "${PACKAGE_VERSION}" "${version}")
expect("vornlzwConfigVersion.cmake exact match" "${PACKAGE_VERSION_EXACT}" "TRUE")

if(TOOL)
  execute_process(COMMAND "${TOOL}" --version OUTPUT_VARIABLE tool_version RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  expect("vornlzw --version" "${tool_version}" "vornlzw ${version}")
  expect("vornlzw --version exit status" "${rc}" "0")
endif()
if(MAN_PAGE)
  file(STRINGS "${MAN_PAGE}" th REGEX "^\\.TH ")
  if(NOT th MATCHES "\"vornlzw ${version}\"")
    list(APPEND failures "manual page: '${th}' does not name vornlzw ${version}")
  endif()
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the version differs from vornlzw.h's ${version}:\n  ${text}")
endif()
message(STATUS "version ${version} everywhere")

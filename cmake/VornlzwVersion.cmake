# VornlzwVersion.cmake - reads the library's version from include/vornlzw.h,
# where it is written once (VORNLZW_VERSION_MAJOR/_MINOR/_PATCH and
# VORNLZW_VERSION_STRING), so that project(VERSION), the soname, vornlzw.pc,
# the CMake package's version file and the Debian packages all follow the
# header.  Included before project(); sets VORNLZW_VERSION ("1.0.0").
# Configuring stops when the string and the three numbers disagree.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../include/vornlzw.h" _vornlzw_version_lines
  REGEX "^#define VORNLZW_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
foreach(_part MAJOR MINOR PATCH)
  if(NOT _vornlzw_version_lines MATCHES "VORNLZW_VERSION_${_part} +([0-9]+)")
    message(FATAL_ERROR "include/vornlzw.h: no #define VORNLZW_VERSION_${_part} NUMBER")
  endif()
  set(_vornlzw_${_part} ${CMAKE_MATCH_1})
endforeach()
set(VORNLZW_VERSION "${_vornlzw_MAJOR}.${_vornlzw_MINOR}.${_vornlzw_PATCH}")
if(NOT _vornlzw_version_lines MATCHES "VORNLZW_VERSION_STRING +\"([^\"]*)\"")
  message(FATAL_ERROR "include/vornlzw.h: no #define VORNLZW_VERSION_STRING \"...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VORNLZW_VERSION)
  message(FATAL_ERROR "include/vornlzw.h: VORNLZW_VERSION_STRING is \"${CMAKE_MATCH_1}\" but the numbers "
    "make ${VORNLZW_VERSION}")
endif()
unset(_vornlzw_version_lines)
unset(_part)

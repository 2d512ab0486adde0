# VornlzwPackaging.cmake - the Debian packages, made by `cpack -G DEB` from
# the install components (scripts/check-debs.sh builds, checks, installs and
# removes them):
#
#   component    package            holds
#   runtime      libvornlzw1        the shared library and its soname link
#   development  libvornlzw-dev     headers, static library, development link,
#                                   vornlzw.pc, the CMake package
#   tools        vornlzw-tools      the vornlzw tool and its manual page
#   python       python3-vornlzw    the Python module and its dist-info
#                                   (the numcodecs entry points), when the
#                                   python component exists
#                                   (VORNLZW_BUILD_PYTHON)
#
# Dependencies on libc, libstdc++ and the like come from dpkg-shlibdeps;
# libvornlzw-dev depends on libvornlzw1 of the same version.  The Python
# module holds the static library, so python3-vornlzw needs no libvornlzw1:
# it depends on the Python versions whose interpreter can load it, the
# range dh_python3 gives an extension module.  Every package carries /usr/share/doc/PACKAGE/copyright and a
# changelog, as Debian policy wants.  Configure with
# -DCMAKE_INSTALL_PREFIX=/usr so that the libraries land in the multiarch
# directory (lib/x86_64-linux-gnu) and vornlzw.pc names /usr.
#
# The top-level CMakeLists.txt includes this file at the end of its
# directory (cmake_language(DEFER)), once every install rule exists, so that
# a component added by any subdirectory is packaged; a component without a
# package here stops the configuration, so no file is silently left out.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(VORNLZW_DEB_MAINTAINER "vornlzw developers <vornlzw@example.org>" CACHE STRING
  "Maintainer field of the Debian packages")

set(_vornlzw_lib_package libvornlzw${PROJECT_VERSION_MAJOR})
set(_vornlzw_deb_version ${PROJECT_VERSION})
set(_vornlzw_packages
  runtime ${_vornlzw_lib_package}
  development libvornlzw-dev
  tools vornlzw-tools
  python python3-vornlzw)

get_cmake_property(_vornlzw_components COMPONENTS)
set(CPACK_COMPONENTS_ALL)
foreach(_component IN LISTS _vornlzw_components)
  list(FIND _vornlzw_packages ${_component} _at)
  if(_at LESS 0 OR _component STREQUAL "Unspecified")
    message(FATAL_ERROR "install rules of component '${_component}' have no Debian package: give every "
      "install() a COMPONENT from cmake/VornlzwPackaging.cmake (runtime, development, tools, python)")
  endif()
  list(APPEND CPACK_COMPONENTS_ALL ${_component})
endforeach()

# copyright and changelog.gz in /usr/share/doc/PACKAGE of each package; only
# the packages install them (EXCLUDE_FROM_ALL keeps them out of a plain
# cmake --install).
string(TIMESTAMP _vornlzw_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)  # honours SOURCE_DATE_EPOCH
find_program(VORNLZW_GZIP gzip)
foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
  list(FIND _vornlzw_packages ${_component} _at)
  math(EXPR _at "${_at} + 1")
  list(GET _vornlzw_packages ${_at} _package)
  string(TOUPPER ${_component} _upper)
  set(CPACK_DEBIAN_${_upper}_PACKAGE_NAME ${_package})
  set(_docs ${PROJECT_BINARY_DIR}/debian/${_package})
  set(VORNLZW_DEB_PACKAGE ${_package})
  foreach(_file changelog copyright)
    set(_in ${PROJECT_SOURCE_DIR}/cmake/debian/${_file})
    if(EXISTS ${_in}.in)
      set(_in ${_in}.in)
    endif()
    file(READ ${_in} _text)
    string(REGEX REPLACE "^(#[^\n]*\n)+" "" _text "${_text}")
    string(CONFIGURE "${_text}" _text @ONLY)
    file(WRITE ${_docs}/${_file} "${_text}")
  endforeach()
  if(VORNLZW_GZIP)
    execute_process(COMMAND ${VORNLZW_GZIP} -9nf ${_docs}/changelog RESULT_VARIABLE _rc)
  endif()
  if(NOT VORNLZW_GZIP OR NOT _rc EQUAL 0)
    file(ARCHIVE_CREATE OUTPUT ${_docs}/changelog.gz PATHS ${_docs}/changelog FORMAT raw COMPRESSION GZip)
  endif()
  install(FILES ${_docs}/copyright ${_docs}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package} COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornlzw)
set(CPACK_PACKAGE_VENDOR "the vornlzw developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VORNLZW_DEB_MAINTAINER}")
# Each package's description below starts with its own synopsis line; CPack
# puts a package summary in front of it unless the summary is CPack's
# default, so the default it is.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${_vornlzw_deb_version})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORNLZW_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(_vornlzw_same "${_vornlzw_lib_package} (= ${_vornlzw_deb_version})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "LZW codec for GIF and TIFF data - shared library
vornlzw compresses and decompresses the LZW code streams of GIF images and
TIFF strips (TIFF 6.0 Section 13, with horizontal differencing undone on
the fly), streaming through caller-supplied windows in constant memory,
with a plain C ABI.
.
This package holds the shared library.")
# ldconfig runs through dpkg's trigger instead of maintainer scripts.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_vornlzw_same}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "LZW codec for GIF and TIFF data - development files
vornlzw compresses and decompresses the LZW code streams of GIF images and
TIFF strips, streaming through caller-supplied windows in constant memory.
.
This package holds the C header vornlzw.h, the header-only C++20 interface
vornlzw.hpp, the static library, vornlzw.pc for pkg-config and the CMake
package (find_package(vornlzw): vornlzw::vornlzw, vornlzw::vornlzw_static).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "LZW codec for GIF and TIFF data - command-line tool
vornlzw compresses and decompresses the LZW code streams of GIF images and
TIFF strips.
.
This package holds the vornlzw tool: it encodes and decodes bare LZW
streams in the GIF and TIFF dialects through files and pipes, writes the
frames of a GIF file as PAM images and decodes the LZW strips of a TIFF
file.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The module is built for one Python version, which its file name carries
# (_vornlzw.cpython-311-x86_64-linux-gnu.so for 3.11): python3 from that
# version up to the next.
if(python IN_LIST CPACK_COMPONENTS_ALL)
  get_target_property(_vornlzw_module_suffix _vornlzw SUFFIX)
  if(NOT _vornlzw_module_suffix MATCHES "^\\.cpython-3([0-9]+)-")
    message(FATAL_ERROR "python3-vornlzw: the module's file name (suffix '${_vornlzw_module_suffix}') "
      "names no CPython 3 version to depend on")
  endif()
  math(EXPR _vornlzw_py_next "${CMAKE_MATCH_1} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.${CMAKE_MATCH_1}~), python3 (<< 3.${_vornlzw_py_next})")
endif()
# What the module's optional parts work with: NumPy arrays, tifffile's and
# Pillow's readers, zarr arrays (the numcodecs codec, found through the
# entry points of the dist-info this package holds) and Dask workers.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS
  "python3-numpy, python3-tifffile, python3-pil, python3-numcodecs, python3-zarr, python3-distributed")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "LZW codec for GIF and TIFF data - Python 3 module
vornlzw compresses and decompresses the LZW code streams of GIF images and
TIFF strips, streaming through caller-supplied windows in constant memory.
.
This package holds the Python 3 module, with its hooks into tifffile and
Pillow, a numcodecs codec for zarr arrays (registered through an entry
point) and a plugin that sets vornlzw up on Dask workers.")

include(CPack)

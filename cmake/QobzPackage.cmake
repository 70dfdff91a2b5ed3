# Debian packages made by cpack from a Linux build, one per install component (cmake/QobzInstall.cmake):
#
#   libqobz0     runtime  the shared library
#   libqobz-dev  dev      headers, link name, CMake package, pkg-config file
#   qobz-tools   tools    the qobz command-line tool
#   python3-qobz python   the Python module (with QB_INSTALL_PYTHON, as the linux-package preset sets)
#
# Configure with CMAKE_INSTALL_PREFIX=/usr so that the library goes to the multiarch directory (the
# linux-package preset does), build, then run `cpack` in the build directory. Dependencies on other
# packages' shared libraries come from dpkg-shlibdeps; libqobz0 carries a shlibs file for packages
# built against it.
#
# Another package is one more install component and one call of qb_debian_package below; components
# whose files the build does not install are left out.
#
# Only a build of qobz itself packages it: CPack's configuration belongs to the top-level project, so
# a game that includes qobz with add_subdirectory keeps its own.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT qb_top_level)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qobz)
set(CPACK_PACKAGE_VENDOR "qobz")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "qobz developers <qobz@localhost>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(qb_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

# qb_debian_package(<component> <package> <section> <summary> <description>
#                   [DEPENDS <debian depends>...] [COMPONENT_DEPENDS <component>...])
# The summary is the package's first description line (CPACK_PACKAGE_DESCRIPTION_SUMMARY stays unset,
# since cpack would put it before every package's own); the description may hold several lines.
# DEPENDS adds to what dpkg-shlibdeps finds; COMPONENT_DEPENDS makes the package depend on those
# components' packages at this exact version.
set(qb_deb_components)
function(qb_debian_package component package section summary description)
  cmake_parse_arguments(arg "" "" "DEPENDS;COMPONENT_DEPENDS" ${ARGN})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  set(depends ${arg_DEPENDS})
  foreach(other ${arg_COMPONENT_DEPENDS})
    string(TOUPPER ${other} other_upper)
    list(APPEND depends "${CPACK_DEBIAN_${other_upper}_PACKAGE_NAME} (= ${qb_deb_version})")
  endforeach()
  string(REPLACE ";" ", " depends "${depends}")
  set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  set(qb_deb_components ${qb_deb_components} ${component} PARENT_SCOPE)
endfunction()

qb_debian_package(runtime libqobz0 libs "playback of QOBZ movies - shared library"
  "The library that hosts load to play QOBZ movies: parsing, streaming from\nfiles, picture and sound decoding, pixel conversion and frame pacing.")
qb_debian_package(dev libqobz-dev libdevel "playback of QOBZ movies - development files"
  "Headers, CMake package (find_package(qobz), target qobz::qobz) and\npkg-config file (qobz) for building hosts of the qobz library."
  COMPONENT_DEPENDS runtime)
if(TARGET qobz_tool)
  qb_debian_package(tools qobz-tools video "playback of QOBZ movies - command-line tool"
    "The qobz tool: information on, export, playback and encoding of QOBZ movies.")
endif()

if(QB_INSTALL_PYTHON)
  qb_debian_package(python python3-qobz python "playback of QOBZ movies - Python module"
    "The qobz module: movies, frames, sound and seeking from Python, over the\nqobz library's C interface (ctypes). NumPy arrays when python3-numpy is installed."
    DEPENDS python3 COMPONENT_DEPENDS runtime)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
endif()

set(CPACK_COMPONENTS_ALL ${qb_deb_components})
include(CPack)

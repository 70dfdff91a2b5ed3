# What `cmake --install` puts in place: the shared library (with its versioned name on Linux, with
# its import library on Windows), the public headers, a CMake package (find_package(qobz) gives the
# imported target qobz::qobz), a pkg-config file, and the qobz tool when it is built.
#
# Every file belongs to an install component, which becomes a package (cmake/QobzPackage.cmake):
# `runtime` the shared library, `dev` headers, link name, CMake package and pkg-config file, `tools`
# the command-line tool (the default component of what tools/ installs).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS qobz EXPORT qobzTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qobz DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")

set(qb_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qobz)
install(EXPORT qobzTargets NAMESPACE qobz:: DESTINATION ${qb_package_dir} FILE qobzTargets.cmake COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qobzConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qobzConfig.cmake INSTALL_DESTINATION ${qb_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qobzConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qobzConfig.cmake ${PROJECT_BINARY_DIR}/qobzConfigVersion.cmake
  DESTINATION ${qb_package_dir} COMPONENT dev)

# The pkg-config file is written when installing, for the prefix installed into (`cmake --install
# --prefix`, or the packaging prefix), so that it gives plain paths such as -I/usr/include.
set(qb_pc_script ${PROJECT_BINARY_DIR}/qobz_pc.cmake)
file(WRITE ${qb_pc_script} "
set(PROJECT_VERSION \"${PROJECT_VERSION}\")
set(qb_libdir \"${CMAKE_INSTALL_LIBDIR}\")
set(qb_includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
set(qb_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
foreach(dir qb_libdir qb_includedir)
  if(NOT IS_ABSOLUTE \"\${\${dir}}\")
    set(\${dir} \"\\\${prefix}/\${\${dir}}\")
  endif()
endforeach()
configure_file(\"${PROJECT_SOURCE_DIR}/cmake/qobz.pc.in\" \"${PROJECT_BINARY_DIR}/qobz.pc\" @ONLY)
")
install(SCRIPT ${qb_pc_script} COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/qobz.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The Python module, pure Python over the C interface, where Debian's python3 looks for packages.
if(QB_INSTALL_PYTHON)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/qobz DESTINATION lib/python3/dist-packages COMPONENT python
          FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
endif()

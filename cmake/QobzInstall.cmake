# What `cmake --install` puts in place: the shared library (with its versioned name on Linux, with
# its import library on Windows), the public headers, a CMake package (find_package(qobz) gives the
# imported target qobz::qobz), a pkg-config file, and the qobz tool when it is built.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS qobz EXPORT qobzTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qobz DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

set(qb_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qobz)
install(EXPORT qobzTargets NAMESPACE qobz:: DESTINATION ${qb_package_dir} FILE qobzTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qobzConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qobzConfig.cmake INSTALL_DESTINATION ${qb_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qobzConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qobzConfig.cmake ${PROJECT_BINARY_DIR}/qobzConfigVersion.cmake
  DESTINATION ${qb_package_dir})

# The pkg-config file finds the prefix from its own place, so the installed tree can be moved or
# installed with `cmake --install --prefix`.
file(RELATIVE_PATH qb_pc_to_prefix /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qobz.pc.in ${PROJECT_BINARY_DIR}/qobz.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qobz.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

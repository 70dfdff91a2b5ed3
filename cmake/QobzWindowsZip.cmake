# The zip archive of a Windows build: the DLL (without its debugging information, which only GNU
# debuggers read), its import library and .def file, the headers, the licence when the source tree
# has one, and a short README. `cmake --build` makes it beside the
# build's other outputs as qobz-<version>-windows-<x86|x64>.zip; the test windows_zip checks it.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QB_ZIP_PLATFORM "32-bit Windows (x86)")
  set(QB_ZIP_MSVC_PLATFORM "Win32")
  set(QB_ZIP_BITS 32)
  set(qb_zip_arch x86)
else()
  set(QB_ZIP_PLATFORM "64-bit Windows (x64)")
  set(QB_ZIP_MSVC_PLATFORM "x64")
  set(QB_ZIP_BITS 64)
  set(qb_zip_arch x64)
endif()
set(qb_zip_name qobz-${PROJECT_VERSION}-windows-${qb_zip_arch})
set(qb_zip_stage ${PROJECT_BINARY_DIR}/zip)
set(qb_zip_root ${qb_zip_stage}/${qb_zip_name})
set(QB_WINDOWS_ZIP ${PROJECT_BINARY_DIR}/${qb_zip_name}.zip)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-zip-README.txt.in ${PROJECT_BINARY_DIR}/windows-zip-README.txt @ONLY
  NEWLINE_STYLE CRLF)

file(GLOB qb_zip_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/qobz/*.h)
set(qb_zip_licence)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  set(qb_zip_licence COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${qb_zip_root}/LICENSE.txt)
else()
  message(STATUS "No LICENSE file in the source tree: the Windows zip archive goes without one")
endif()
add_custom_command(OUTPUT ${QB_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${qb_zip_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${qb_zip_root}/include/qobz
  COMMAND ${CMAKE_STRIP} --strip-debug -o ${qb_zip_root}/qobz.dll $<TARGET_FILE:qobz>
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE_DIR:qobz>/qobz.lib ${PROJECT_SOURCE_DIR}/cmake/qobz.def
          ${qb_zip_root}
  COMMAND ${CMAKE_COMMAND} -E copy ${qb_zip_headers} ${qb_zip_root}/include/qobz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/windows-zip-README.txt ${qb_zip_root}/README.txt
  ${qb_zip_licence}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QB_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${qb_zip_stage} ${CMAKE_COMMAND} -E tar cf ${QB_WINDOWS_ZIP} --format=zip
          ${qb_zip_name}
  DEPENDS qobz ${qb_zip_headers} ${PROJECT_SOURCE_DIR}/cmake/qobz.def ${PROJECT_BINARY_DIR}/windows-zip-README.txt
  COMMENT "Making ${qb_zip_name}.zip"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${QB_WINDOWS_ZIP})

if(QB_BUILD_TESTS)
  # The check plays the ABI fixture with the C host on the archive's own DLL.
  add_test(NAME windows_zip
    COMMAND ${CMAKE_COMMAND} -DZIP=${QB_WINDOWS_ZIP} -DROOT=${qb_zip_name} -DSOURCE=${PROJECT_SOURCE_DIR}
            -DRUNNER=${CMAKE_CROSSCOMPILING_EMULATOR} -DHOST=$<TARGET_FILE:abi_c_host>
            -DFIXTURE=${PROJECT_BINARY_DIR}/tests/abi/abi_fixture.qobz
            -P ${PROJECT_SOURCE_DIR}/cmake/check_windows_zip.cmake)
endif()

# Run by ctest: install into WORK_DIR/prefix, then build and run the tiny host and the example host
# (examples/, with SDL2) with each of the two ways a downstream project finds the library. The
# example plays MOVIE under SDL's dummy video and sound drivers and must play what the build tree's
# own example plays (example_check.cmake).
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGV}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installed tree: versioned library names, headers, the package, the pkg-config file, the tool.
file(GLOB libraries ${prefix}/lib*/libqobz.so*)
list(LENGTH libraries count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "expected libqobz.so, its SONAME link and the versioned file, found: ${libraries}")
endif()
foreach(path include/qobz/qobz.h bin/qobz)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
run(${prefix}/bin/qobz --version)
if(NOT last_output MATCHES "^qobz [0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "the installed tool says: ${last_output}")
endif()

# 1. CMake package.
run(${CMAKE_COMMAND} -S ${HOST_DIR} -B ${WORK_DIR}/cmake-host -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-host)
run(${WORK_DIR}/cmake-host/downstream_host)
if(NOT last_output STREQUAL "downstream host: ok\n")
  message(FATAL_ERROR "the host built with find_package says: ${last_output}")
endif()

# 2. pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB pc_dir ${prefix}/lib*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(${PKG_CONFIG} --cflags --libs qobz)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
get_filename_component(libdir ${pc_dir} DIRECTORY)
run(${CXX} -std=c++17 ${HOST_DIR}/downstream_host.cpp ${flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/pc-host)
run(${WORK_DIR}/pc-host)
if(NOT last_output STREQUAL "downstream host: ok\n")
  message(FATAL_ERROR "the host built with pkg-config says: ${last_output}")
endif()

# 3. The example host, with find_package and with pkg-config, against the installed tree.
include(${CMAKE_CURRENT_LIST_DIR}/example_check.cmake)
qb_example_reference(${BUILD_DIR}/examples/play_movie ${MOVIE})
run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/cmake-example -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_RPATH=${libdir})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-example)
qb_example_check(${WORK_DIR}/cmake-example/play_movie ${MOVIE})
run(${PKG_CONFIG} --cflags --libs qobz sdl2)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++17 ${EXAMPLE_DIR}/play_movie.cpp ${flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/pc-example)
qb_example_check(${WORK_DIR}/pc-example ${MOVIE})

# Run by check_packages.sh with the packages installed: builds the example host against them with
# find_package and with pkg-config, checks that both found the packages' files under /usr, and plays
# the sample movie with each (example_check.cmake), against REFERENCE (the build tree's example) when
# it exists.
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGV}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(movie ${SOURCE_DIR}/samples/sample.qobz)
include(${CMAKE_CURRENT_LIST_DIR}/example_check.cmake)
if(EXISTS ${REFERENCE})
  qb_example_reference(${REFERENCE} ${movie})
else()
  message(STATUS "no reference example at ${REFERENCE}: the sound is not compared")
endif()

# find_package, with nothing but the system's search path.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/cmake-example)
file(STRINGS ${WORK_DIR}/cmake-example/CMakeCache.txt qobz_dir REGEX "^qobz_DIR:")
if(NOT qobz_dir STREQUAL "qobz_DIR:PATH=/usr/lib/${MULTIARCH}/cmake/qobz")
  message(FATAL_ERROR "find_package found another qobz: ${qobz_dir}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-example)
qb_example_check(${WORK_DIR}/cmake-example/play_movie ${movie})

# pkg-config, likewise.
find_program(PKG_CONFIG pkg-config REQUIRED)
unset(ENV{PKG_CONFIG_PATH})
run(${PKG_CONFIG} --variable=libdir qobz)
if(NOT last_output STREQUAL "/usr/lib/${MULTIARCH}\n")
  message(FATAL_ERROR "pkg-config found another qobz, in ${last_output}")
endif()
run(${PKG_CONFIG} --cflags --libs qobz sdl2)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
find_program(CXX NAMES c++ g++ clang++ REQUIRED)
run(${CXX} -std=c++17 ${SOURCE_DIR}/examples/play_movie.cpp ${flags} -o ${WORK_DIR}/pc-example)
run(ldd ${WORK_DIR}/pc-example)
if(NOT last_output MATCHES "libqobz\\.so\\.0 => (/usr)?/lib/${MULTIARCH}/libqobz\\.so\\.0")
  message(FATAL_ERROR "the host does not load the installed library:\n${last_output}")
endif()
qb_example_check(${WORK_DIR}/pc-example ${movie})

# Included by tests/CMakeLists.txt in native builds: plchost --modbus-io against a Modbus TCP device
# nobody here wrote (a pymodbus server as the simulator), on the loopback address. They run the
# built plchost, so the sanitizer builds check the device threads as well.
if(ORLINTA_WINDOWS_TEST_PROGRAMS OR NOT TARGET plchost OR NOT PLCHOST_HAS_MODBUS)
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../python_with.cmake)
orlinta_python_with(pymodbus remote_io_python)
if(NOT remote_io_python)
  orlinta_missing("pymodbus missing (scripts/install-deps installs it): the remote I/O tests are "
                  "left out")
  return()
endif()
orlinta_add_st_plc(remoteio SOURCES ${CMAKE_CURRENT_LIST_DIR}/remoteio.st)
set(remote_io_environment "ORLINTA_PLCHOST=$<TARGET_FILE:plchost>"
    "ORLINTA_LIBRARY_DIR=${CMAKE_BINARY_DIR}")
if(ORLINTA_SANITIZER STREQUAL "thread")
  list(APPEND remote_io_environment
       "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
endif()
add_test(NAME remote_io COMMAND ${remote_io_python} ${CMAKE_CURRENT_LIST_DIR}/test_remote_io.py -v)
set_tests_properties(remote_io PROPERTIES TIMEOUT 300 ENVIRONMENT "${remote_io_environment}")

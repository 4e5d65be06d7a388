# Included by tests/CMakeLists.txt in native builds: the batch plant of examples/plant.st under
# plchost, with an HMI (mbpoll) on its Modbus server and a remote I/O rack (a pymodbus device
# simulator) behind --modbus-io, on the loopback address.
if(ORLINTA_WINDOWS_TEST_PROGRAMS)
  return()
endif()
# The Python host's tests trace and force its elements and fields by name.
orlinta_add_st_plc(plant SOURCES ${CMAKE_SOURCE_DIR}/examples/plant.st)
if(NOT TARGET plchost OR NOT PLCHOST_HAS_MODBUS)
  return()
endif()
find_program(ORLINTA_MBPOLL mbpoll)
include(${CMAKE_CURRENT_LIST_DIR}/../python_with.cmake)
orlinta_python_with(pymodbus plant_python)
if(NOT plant_python OR NOT ORLINTA_MBPOLL)
  orlinta_missing("mbpoll or pymodbus missing (scripts/install-deps installs them): the plant "
                  "test is left out")
  return()
endif()
set(plant_environment "ORLINTA_PLCHOST=$<TARGET_FILE:plchost>"
    "ORLINTA_LIBRARY_DIR=${CMAKE_BINARY_DIR}" "ORLINTA_MBPOLL=${ORLINTA_MBPOLL}")
if(ORLINTA_SANITIZER STREQUAL "thread")
  list(APPEND plant_environment "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
endif()
add_test(NAME plant COMMAND ${plant_python} ${CMAKE_CURRENT_LIST_DIR}/test_plant.py -v)
set_tests_properties(plant PROPERTIES TIMEOUT 300 ENVIRONMENT "${plant_environment}")

# Included by tests/CMakeLists.txt after modbus/modbus_tests.cmake: the batch plant of
# examples/plant.st under plchost, with an HMI (mbpoll) on its Modbus server and a remote I/O rack
# (a pymodbus device simulator) behind --modbus-io, on the loopback address.
if(ORLINTA_WINDOWS_TEST_PROGRAMS)
  return()
endif()
# The Python host's tests trace and force its elements and fields by name.
orlinta_add_st_plc(plant SOURCES ${CMAKE_SOURCE_DIR}/examples/plant.st)
# The run needs what the Modbus client tests need; modbus_tests.cmake sets their interpreter and
# environment only when plchost has Modbus and mbpoll and pymodbus are there (it says otherwise).
if(NOT modbus_environment)
  return()
endif()
add_test(NAME plant COMMAND ${modbus_python} ${CMAKE_CURRENT_LIST_DIR}/test_plant.py -v)
set_tests_properties(plant PROPERTIES TIMEOUT 300 ENVIRONMENT "${modbus_environment}")

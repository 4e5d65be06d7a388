# Included by tests/CMakeLists.txt in native builds: plchost's Modbus server against real clients
# (mbpoll, pymodbus) and under bad input, on both deliverables. They run the built plchost, so the
# sanitizer builds check the server's threads as well.
if(ORLINTA_WINDOWS_TEST_PROGRAMS OR NOT TARGET plchost OR NOT PLCHOST_HAS_MODBUS)
  return()
endif()
find_program(ORLINTA_MBPOLL mbpoll)
# The interpreter that has pymodbus: the one CMake found, else the system's.
set(modbus_python "")
foreach(candidate ${Python3_EXECUTABLE} /usr/bin/python3)
  if(candidate AND NOT modbus_python)
    execute_process(COMMAND ${candidate} -c "import pymodbus" RESULT_VARIABLE no_pymodbus
                    OUTPUT_QUIET ERROR_QUIET)
    if(no_pymodbus EQUAL 0)
      set(modbus_python ${candidate})
    endif()
  endif()
endforeach()
if(NOT modbus_python OR NOT ORLINTA_MBPOLL)
  orlinta_missing("mbpoll or pymodbus missing (scripts/install-deps installs them): "
                  "the Modbus client tests are left out")
  return()
endif()
set(modbus_environment "ORLINTA_PLCHOST=$<TARGET_FILE:plchost>"
    "ORLINTA_LIBRARY_DIR=${CMAKE_BINARY_DIR}" "ORLINTA_MBPOLL=${ORLINTA_MBPOLL}")
if(ORLINTA_SANITIZER STREQUAL "thread")
  list(APPEND modbus_environment "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
endif()
foreach(suite modbus_clients modbus_bad_input)
  add_test(NAME ${suite}
           COMMAND ${modbus_python} ${CMAKE_CURRENT_LIST_DIR}/test_${suite}.py -v)
  set_tests_properties(${suite} PROPERTIES TIMEOUT 300 ENVIRONMENT "${modbus_environment}")
endforeach()

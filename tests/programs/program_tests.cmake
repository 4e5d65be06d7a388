# The test files of the deliverables, of the README's blinker, of the two-task example and of the
# long timer, run by the built plchost on virtual time (plchost LIB --test FILE), natively; each
# writes a JUnit report.
if(NOT TARGET plchost OR ORLINTA_WINDOWS_TEST_PROGRAMS)
  return()
endif()
set(program_test_reports ${CMAKE_CURRENT_BINARY_DIR}/program_tests)
file(MAKE_DIRECTORY ${program_test_reports})
# NAME LIBRARY TEST_FILE
set(program_test_runs
    "toggleplc|toggleplc|apps/toggle/toggle.test"
    "toggleplc_st|toggleplc_st|apps/toggle/toggle.test"
    "passplc|passplc|apps/passthrough/passthrough.test"
    "passplc_st|passplc_st|apps/passthrough/passthrough.test"
    "blinker|blinker_example|examples/blinker.test"
    "two_tasks|two_tasks_example|examples/two_tasks.test"
    "long_timer|long_timer|tests/programs/long_timer.test")
foreach(run ${program_test_runs})
  string(REPLACE "|" ";" fields ${run})
  list(GET fields 0 name)
  list(GET fields 1 library)
  list(GET fields 2 test_file)
  add_test(NAME program_test_${name}
           COMMAND plchost $<TARGET_FILE:${library}> --test ${CMAKE_SOURCE_DIR}/${test_file}
                   --junit ${program_test_reports}/${name}.xml
           WORKING_DIRECTORY ${program_test_reports})
  set_tests_properties(program_test_${name} PROPERTIES TIMEOUT 120)
endforeach()

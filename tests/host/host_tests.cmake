# Included by tests/CMakeLists.txt after the host test program is defined: plchost's core for the
# unit tests, the runner, and where the built plchost lies.
if(NOT TARGET host_tests)
  return()
endif()
if(ORLINTA_WINDOWS_TEST_PROGRAMS)
  set(plchost_binary "Z:${ORLINTA_WIN32_DLL_DIR}/plchost.exe")
else()
  set(plchost_binary "$<TARGET_FILE:plchost>")
  add_dependencies(host_tests plchost)
  # Stand-ins that are libraries but not working deliverables, for the host's error paths.
  add_library(host_fixture_nostart SHARED ${CMAKE_CURRENT_LIST_DIR}/fixtures/no_start.cpp)
  add_library(host_fixture_failstart SHARED ${CMAKE_CURRENT_LIST_DIR}/fixtures/fail_start.cpp)
  add_library(host_fixture_latelog SHARED ${CMAKE_CURRENT_LIST_DIR}/fixtures/late_log.cpp)
  foreach(fixture host_fixture_nostart host_fixture_failstart host_fixture_latelog)
    set_target_properties(${fixture} PROPERTIES LIBRARY_OUTPUT_DIRECTORY
                                                ${CMAKE_CURRENT_BINARY_DIR}/host_fixtures)
    add_dependencies(host_tests ${fixture})
  endforeach()
  target_compile_definitions(host_tests PRIVATE
      ORLINTA_HOST_FIXTURE_DIR="${CMAKE_CURRENT_BINARY_DIR}/host_fixtures")
endif()
target_sources(host_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/plchost_runner.cpp)
target_link_libraries(host_tests PRIVATE plchost_core)
target_compile_definitions(host_tests PRIVATE ORLINTA_PLCHOST="${plchost_binary}")

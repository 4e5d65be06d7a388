# Included by tests/CMakeLists.txt in native builds: plchost's web view in headless Chromium
# (Selenium) and against plain HTTP requests. They run the built plchost, so the sanitizer builds
# check the server's threads as well.
if(ORLINTA_WINDOWS_TEST_PROGRAMS OR NOT TARGET plchost OR NOT PLCHOST_HAS_WEB)
  return()
endif()
find_program(ORLINTA_CHROMEDRIVER chromedriver)
find_program(ORLINTA_CHROMIUM chromium)
include(${CMAKE_CURRENT_LIST_DIR}/../python_with.cmake)
orlinta_python_with(selenium web_python)
if(NOT web_python OR NOT ORLINTA_CHROMEDRIVER OR NOT ORLINTA_CHROMIUM)
  orlinta_missing("chromium, chromium-driver or python3-selenium missing (scripts/install-deps "
                  "installs them): the web view's browser tests are left out")
  return()
endif()
set(web_environment "ORLINTA_PLCHOST=$<TARGET_FILE:plchost>"
    "ORLINTA_LIBRARY_DIR=${CMAKE_BINARY_DIR}")
if(ORLINTA_SANITIZER STREQUAL "thread")
  list(APPEND web_environment "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
endif()
add_test(NAME web_view COMMAND ${web_python} ${CMAKE_CURRENT_LIST_DIR}/test_web_view.py -v)
# Browsers are heavy: this test runs alone.
set_tests_properties(web_view PROPERTIES TIMEOUT 600 ENVIRONMENT "${web_environment}"
                                         RUN_SERIAL TRUE)

# Programs of bench/ built for Windows in the win32-tests preset and run under Wine with
# scripts/wine-env: start and stop of the DLLs of the win32 build (bench/start_stop.cpp, as
# natively) and the cost of the zero time-out semaphore attempt (over the Win32 platform itself).
add_executable(start_stop ${CMAKE_SOURCE_DIR}/bench/start_stop.cpp)
target_link_libraries(start_stop PRIVATE orl_test_support orl_layer_bench)
add_executable(semaphore_attempt ${CMAKE_SOURCE_DIR}/bench/semaphore_attempt.cpp
                                 $<TARGET_OBJECTS:orl_platform>)
target_link_libraries(semaphore_attempt PRIVATE orl_layer_bench winmm -static)
set_target_properties(start_stop semaphore_attempt PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                              ${CMAKE_BINARY_DIR}/bench)

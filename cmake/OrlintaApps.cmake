# For a tree of its own applications: include this file after project(... LANGUAGES CXX), then
#   orlinta_add_st_plc(blinker SOURCES blinker.st)
# builds libblinker.so (blinker.dll with a mingw-w64 toolchain file) with blinker.vars.csv and
# blinker.interface.json beside it, from the runtime of the Orlinta tree this file lies in.
# ORLINTA_OUTPUT_DIR, when set, is where the libraries land.
include(${CMAKE_CURRENT_LIST_DIR}/CompileSettings.cmake)
if(ORLINTA_OUTPUT_DIR)
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${ORLINTA_OUTPUT_DIR})
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${ORLINTA_OUTPUT_DIR})
endif()
include(${CMAKE_CURRENT_LIST_DIR}/StPlc.cmake)

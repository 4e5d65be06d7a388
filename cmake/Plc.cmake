# How a PLC library is put together: the shared runtime, the platform layer, and the debugger units
# compiled against the application's own program and debug table. One function assembles every
# kind: the deliverables, the test-only applications, the translated applications and the fuzzers.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/InterfaceDescription.cmake)

# The runtime's own code: no exceptions, no RTTI.
add_library(orl_library_flags INTERFACE)
target_compile_options(orl_library_flags INTERFACE -fno-exceptions -fno-rtti)

# The source lists of the runtime and the platform layer, globbed here only.
if(WIN32)
  set(ORL_PLATFORM_NAME win32)
else()
  set(ORL_PLATFORM_NAME posix)
endif()
file(GLOB ORL_PLATFORM_SOURCES CONFIGURE_DEPENDS ${ORLINTA_ROOT}/platform/${ORL_PLATFORM_NAME}/*.cpp)
file(GLOB ORL_PLATFORM_TESTING_SOURCES CONFIGURE_DEPENDS ${ORLINTA_ROOT}/platform/testing/*.cpp)
file(GLOB ORL_RUNTIME_SOURCES CONFIGURE_DEPENDS ${ORLINTA_ROOT}/runtime/*.cpp)
file(GLOB ORL_DEBUGGER_SOURCES CONFIGURE_DEPENDS ${ORLINTA_ROOT}/runtime/debugger/*.cpp)

# Built only where something links them: the Windows test programs use the platform alone.
add_library(orl_platform OBJECT EXCLUDE_FROM_ALL ${ORL_PLATFORM_SOURCES})
target_link_libraries(orl_platform PRIVATE orl_library_flags orl_layer_platform_${ORL_PLATFORM_NAME})

# The same platform with fault injection and the manual clock, for test-only libraries, the
# platform tests and the fuzzers.
add_library(orl_platform_testing OBJECT EXCLUDE_FROM_ALL ${ORL_PLATFORM_SOURCES}
            ${ORL_PLATFORM_TESTING_SOURCES})
target_compile_definitions(orl_platform_testing PRIVATE ORLINTA_TESTING)
target_link_libraries(orl_platform_testing PRIVATE orl_library_flags
                      orl_layer_platform_${ORL_PLATFORM_NAME})

add_library(orl_runtime OBJECT EXCLUDE_FROM_ALL ${ORL_RUNTIME_SOURCES})
target_link_libraries(orl_runtime PRIVATE orl_library_flags orl_layer_runtime)

# orlinta_assemble_plc(NAME SHARED|EXECUTABLE APP_DIR dir APP_SOURCES file... [VARIABLES file]
#                      [TESTING] [SOURCES file...]): the target NAME from an application and the
# runtime. APP_DIR holds the application's program0.h and debug_table_rows.h, APP_SOURCES are its
# units with the resource frame. TESTING links the platform's test hooks. A SHARED library gets
# the variable list VARIABLES and the interface description beside it (NAME.vars.csv,
# NAME.interface.json); an EXECUTABLE (a fuzzer) brings its main among SOURCES.
function(orlinta_assemble_plc NAME KIND)
  cmake_parse_arguments(PLC "TESTING" "APP_DIR;VARIABLES" "APP_SOURCES;SOURCES" ${ARGN})
  if(PLC_TESTING)
    set(platform orl_platform_testing)
  else()
    set(platform orl_platform)
  endif()
  set(sources ${PLC_SOURCES} ${PLC_APP_SOURCES} ${ORL_DEBUGGER_SOURCES}
      $<TARGET_OBJECTS:orl_runtime> $<TARGET_OBJECTS:${platform}>)
  if(KIND STREQUAL "SHARED")
    add_library(${NAME} SHARED ${sources})
  elseif(KIND STREQUAL "EXECUTABLE")
    add_executable(${NAME} ${sources})
  else()
    message(FATAL_ERROR "orlinta_assemble_plc: ${NAME} is SHARED or EXECUTABLE, not ${KIND}")
  endif()
  target_include_directories(${NAME} PRIVATE ${PLC_APP_DIR})
  target_link_libraries(${NAME} PRIVATE orl_library_flags orl_layer_application)
  if(NOT KIND STREQUAL "SHARED")
    return()
  endif()
  if(WIN32)
    set_target_properties(${NAME} PROPERTIES PREFIX "")
    # Nothing but the platform: kernel32, winmm and the C runtime; libgcc and libstdc++ inside.
    target_link_libraries(${NAME} PRIVATE winmm -static-libgcc -static-libstdc++ -static)
  else()
    target_link_libraries(${NAME} PRIVATE -Wl,--no-undefined -Wl,-z,defs)
  endif()
  # The variable list a host reads names from, beside the library under the library's name.
  # The library relinks when the list changes, so that an edited list is copied too.
  add_custom_command(TARGET ${NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${PLC_VARIABLES} $<TARGET_FILE_DIR:${NAME}>/${NAME}.vars.csv)
  set_property(TARGET ${NAME} APPEND PROPERTY LINK_DEPENDS ${PLC_VARIABLES})
  orlinta_describe_interface(${NAME})
endfunction()

# orlinta_plc_app(APP_DIR SOURCES_VAR VARIABLES_VAR): the units of the hand-written application in
# APP_DIR (relative to the calling tree) with the resource frame, and its variable list
# <library>.vars.csv, the one file of that kind there.
function(orlinta_plc_app APP_DIR SOURCES_VAR VARIABLES_VAR)
  file(GLOB app_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${APP_DIR}/*.cpp)
  file(GLOB vars_list ${CMAKE_SOURCE_DIR}/${APP_DIR}/*.vars.csv)
  list(LENGTH vars_list vars_count)
  if(NOT vars_count EQUAL 1)
    message(FATAL_ERROR "${APP_DIR} needs exactly one variable list <library>.vars.csv")
  endif()
  set(${SOURCES_VAR} ${app_sources} ${ORLINTA_ROOT}/iec/resource_frame.cpp PARENT_SCOPE)
  set(${VARIABLES_VAR} ${vars_list} PARENT_SCOPE)
endfunction()

# orlinta_add_plc(NAME APP_DIR [TESTING]): a PLC library for the hand-written application in
# APP_DIR (program0.h, its sources, debug_table_rows.h and its variable list).
function(orlinta_add_plc NAME APP_DIR)
  cmake_parse_arguments(PLC "TESTING" "" "" ${ARGN})
  orlinta_plc_app(${APP_DIR} app_sources vars_list)
  set(testing "")
  if(PLC_TESTING)
    set(testing TESTING)
  endif()
  orlinta_assemble_plc(${NAME} SHARED APP_DIR ${CMAKE_SOURCE_DIR}/${APP_DIR}
                       APP_SOURCES ${app_sources} VARIABLES ${vars_list} ${testing})
endfunction()

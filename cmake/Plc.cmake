# How one PLC library is put together: the shared runtime, the platform layer, the resource frame and
# the debugger units compiled against the application's own program and debug table.

# The runtime's own code: no exceptions, no RTTI.
add_library(orl_library_flags INTERFACE)
target_compile_options(orl_library_flags INTERFACE -fno-exceptions -fno-rtti)

if(WIN32)
  file(GLOB ORL_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/win32/*.cpp)
else()
  file(GLOB ORL_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/posix/*.cpp)
endif()
file(GLOB ORL_RUNTIME_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/runtime/*.cpp)
file(GLOB ORL_DEBUGGER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/runtime/debugger/*.cpp)

add_library(orl_platform OBJECT ${ORL_PLATFORM_SOURCES})
target_link_libraries(orl_platform PRIVATE orl_library_flags)

# The same platform with fault injection and the manual clock, for test-only libraries.
add_library(orl_platform_testing OBJECT ${ORL_PLATFORM_SOURCES}
            ${CMAKE_SOURCE_DIR}/platform/testing/test_hooks.cpp
            ${CMAKE_SOURCE_DIR}/platform/testing/file_hooks.cpp)
target_compile_definitions(orl_platform_testing PRIVATE ORLINTA_TESTING)
target_link_libraries(orl_platform_testing PRIVATE orl_library_flags)

add_library(orl_runtime OBJECT ${ORL_RUNTIME_SOURCES})
target_link_libraries(orl_runtime PRIVATE orl_library_flags)

# orlinta_add_plc(NAME APP_DIR [TESTING]): a PLC library for the application in APP_DIR (program0.h,
# its sources, debug_table_rows.h and its variable list <library>.vars.csv, the one file of that
# kind there). TESTING links the platform's test hooks.
function(orlinta_add_plc NAME APP_DIR)
  cmake_parse_arguments(PLC "TESTING" "" "" ${ARGN})
  file(GLOB app_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${APP_DIR}/*.cpp)
  if(PLC_TESTING)
    set(platform orl_platform_testing)
  else()
    set(platform orl_platform)
  endif()
  add_library(${NAME} SHARED ${app_sources} ${CMAKE_SOURCE_DIR}/iec/resource_frame.cpp
              ${ORL_DEBUGGER_SOURCES} $<TARGET_OBJECTS:orl_runtime> $<TARGET_OBJECTS:${platform}>)
  target_include_directories(${NAME} PRIVATE ${CMAKE_SOURCE_DIR}/${APP_DIR})
  target_link_libraries(${NAME} PRIVATE orl_library_flags)
  if(WIN32)
    set_target_properties(${NAME} PROPERTIES PREFIX "")
    # Nothing but the platform: kernel32, winmm and the C runtime; libgcc and libstdc++ inside.
    target_link_libraries(${NAME} PRIVATE winmm -static-libgcc -static-libstdc++ -static)
  else()
    target_link_libraries(${NAME} PRIVATE -Wl,--no-undefined -Wl,-z,defs)
  endif()
  # The variable list a host reads names from, beside the library under the library's name.
  file(GLOB vars_list ${CMAKE_SOURCE_DIR}/${APP_DIR}/*.vars.csv)
  list(LENGTH vars_list vars_count)
  if(NOT vars_count EQUAL 1)
    message(FATAL_ERROR "${APP_DIR} needs exactly one variable list <library>.vars.csv")
  endif()
  add_custom_command(TARGET ${NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${vars_list} $<TARGET_FILE_DIR:${NAME}>/${NAME}.vars.csv)
endfunction()

# How one PLC library is put together: the shared runtime, the platform layer, the resource frame and
# the debugger units compiled against the application's own program and debug table.

# The Orlinta tree this file belongs to; another tree that includes it builds from here.
get_filename_component(ORLINTA_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/InterfaceDescription.cmake)

# The runtime's own code: no exceptions, no RTTI.
add_library(orl_library_flags INTERFACE)
target_compile_options(orl_library_flags INTERFACE -fno-exceptions -fno-rtti)
target_include_directories(orl_library_flags INTERFACE ${ORLINTA_ROOT} ${ORLINTA_ROOT}/include)

if(WIN32)
  file(GLOB ORL_PLATFORM_SOURCES CONFIGURE_DEPENDS ${ORLINTA_ROOT}/platform/win32/*.cpp)
else()
  file(GLOB ORL_PLATFORM_SOURCES CONFIGURE_DEPENDS ${ORLINTA_ROOT}/platform/posix/*.cpp)
endif()
file(GLOB ORL_RUNTIME_SOURCES CONFIGURE_DEPENDS ${ORLINTA_ROOT}/runtime/*.cpp)
file(GLOB ORL_DEBUGGER_SOURCES CONFIGURE_DEPENDS ${ORLINTA_ROOT}/runtime/debugger/*.cpp)

add_library(orl_platform OBJECT ${ORL_PLATFORM_SOURCES})
target_link_libraries(orl_platform PRIVATE orl_library_flags)

# The same platform with fault injection and the manual clock, for test-only libraries.
add_library(orl_platform_testing OBJECT ${ORL_PLATFORM_SOURCES}
            ${ORLINTA_ROOT}/platform/testing/test_hooks.cpp
            ${ORLINTA_ROOT}/platform/testing/file_hooks.cpp)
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
  orlinta_describe_interface(${NAME})
endfunction()

# The Structured Text translator, orlinta-stc, runs on the build machine: built in this tree, or,
# when cross-compiling, built for the host by a nested build (ORLINTA_STC names a ready one).
set(ORLINTA_STC "" CACHE FILEPATH "A host build of orlinta-stc to use instead of building one")
if(ORLINTA_STC)
  set(ORL_STC_COMMAND ${ORLINTA_STC})
  set(ORL_STC_DEPENDS ${ORLINTA_STC})
elseif(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(ORL_STC_COMMAND ${CMAKE_BINARY_DIR}/translator-host/orlinta-stc)
  ExternalProject_Add(orlinta_stc_host
    SOURCE_DIR ${ORLINTA_ROOT}/translator
    BINARY_DIR ${CMAKE_BINARY_DIR}/translator-host
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${ORL_STC_COMMAND})
  set(ORL_STC_DEPENDS orlinta_stc_host)
else()
  if(NOT TARGET orlinta-stc)
    add_subdirectory(${ORLINTA_ROOT}/translator ${CMAKE_BINARY_DIR}/translator)
  endif()
  set(ORL_STC_COMMAND $<TARGET_FILE:orlinta-stc>)
  set(ORL_STC_DEPENDS orlinta-stc)
endif()

# orlinta_add_st_plc(NAME SOURCES FILE.st... [TESTING]): a PLC library translated from Structured
# Text. The translator writes the application's sources, debug table rows and variable list into
# the build folder (NAME.st/); the library is put together like orlinta_add_plc's, with NAME.vars.csv
# beside it. Relative SOURCES are taken from the calling folder.
function(orlinta_add_st_plc NAME)
  cmake_parse_arguments(PLC "TESTING" "" "SOURCES" ${ARGN})
  set(sources "")
  foreach(source ${PLC_SOURCES})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${path})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.st)
  set(generated ${out}/program0.h ${out}/program0.cpp ${out}/resource0.cpp
      ${out}/debug_table_rows.h ${out}/variables.csv)
  add_custom_command(OUTPUT ${generated}
    COMMAND ${ORL_STC_COMMAND} -o ${out} ${sources}
    DEPENDS ${sources} ${ORL_STC_DEPENDS}
    COMMENT "Translating ${NAME} from Structured Text"
    VERBATIM)
  if(PLC_TESTING)
    set(platform orl_platform_testing)
  else()
    set(platform orl_platform)
  endif()
  add_library(${NAME} SHARED ${generated} ${ORL_DEBUGGER_SOURCES} $<TARGET_OBJECTS:orl_runtime>
              $<TARGET_OBJECTS:${platform}>)
  target_include_directories(${NAME} PRIVATE ${out} ${ORLINTA_ROOT})
  target_link_libraries(${NAME} PRIVATE orl_library_flags)
  if(WIN32)
    set_target_properties(${NAME} PROPERTIES PREFIX "")
    target_link_libraries(${NAME} PRIVATE winmm -static-libgcc -static-libstdc++ -static)
  else()
    target_link_libraries(${NAME} PRIVATE -Wl,--no-undefined -Wl,-z,defs)
  endif()
  add_custom_command(TARGET ${NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${out}/variables.csv $<TARGET_FILE_DIR:${NAME}>/${NAME}.vars.csv)
  orlinta_describe_interface(${NAME})
endfunction()

# PLC libraries translated from Structured Text. The translator, orlinta-stc, runs on the build
# machine: built in this tree, or, when cross-compiling, built for the host by a nested build
# (ORLINTA_STC names a ready one).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/Plc.cmake)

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
  # The program itself too, not only the target, so that a changed translator translates again.
  set(ORL_STC_DEPENDS orlinta_stc_host ${ORL_STC_COMMAND})
else()
  if(NOT TARGET orlinta-stc)
    add_subdirectory(${ORLINTA_ROOT}/translator ${CMAKE_BINARY_DIR}/translator)
  endif()
  set(ORL_STC_COMMAND $<TARGET_FILE:orlinta-stc>)
  set(ORL_STC_DEPENDS orlinta-stc)
endif()

# The program units a translated application's code is spread over, compiled in parallel
# (orlinta-stc --units): a build with many cores may want more, a tree of small programs fewer.
set(ORLINTA_ST_UNITS 8 CACHE STRING
    "Program units of a library translated from Structured Text (orlinta_add_st_plc)")

# orlinta_add_st_plc(NAME SOURCES FILE.st... [TESTING] [COVERAGE] [UNITS N]): a PLC library
# translated from Structured Text. The translator writes the application's sources, debug table
# rows and variable list into the build folder (NAME.st/); the library is assembled like a
# hand-written application's, with NAME.vars.csv and NAME.interface.json beside it. Relative
# SOURCES are taken from the calling folder. COVERAGE counts every statement, branch and block call
# for plchost --test. UNITS (default ORLINTA_ST_UNITS) is the number of program units.
function(orlinta_add_st_plc NAME)
  cmake_parse_arguments(PLC "TESTING;COVERAGE" "UNITS" "SOURCES" ${ARGN})
  set(sources "")
  foreach(source ${PLC_SOURCES})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${path})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.st)
  set(coverage "")
  if(PLC_COVERAGE)
    set(coverage --coverage)
  endif()
  set(units ${ORLINTA_ST_UNITS})
  if(PLC_UNITS)
    set(units ${PLC_UNITS})
  endif()
  if(NOT units MATCHES "^[1-9][0-9]*$" OR units GREATER 256)
    message(FATAL_ERROR "orlinta_add_st_plc(${NAME}): UNITS is 1 to 256, not '${units}'")
  endif()
  set(program_units "")
  math(EXPR last "${units} - 1")
  foreach(unit RANGE ${last})
    list(APPEND program_units ${out}/program${unit}.cpp)
  endforeach()
  set(generated ${out}/program0.h ${program_units} ${out}/resource0.cpp
      ${out}/debug_table_rows.h ${out}/${NAME}.vars.csv)
  # The program units of a large application are long files of long functions, and GCC's variable
  # tracking for -g costs as much there as the optimisation itself (10,000 lines of ST in one unit:
  # 17.6 s at -O2 -g, 10.1 s without it). It changes no code; the translated program keeps its
  # values in the instance records, which the debug information still locates, and only the few
  # locals show as "optimized out" more often.
  # An optimising build compiles them at -O1: the passes that -O2 adds cost a third of a unit's
  # time (10,006 lines of ST in 8 units: 18.6 s of compiling summed at -O2, 13.0 s at -O1) and
  # gain the cycle nothing measurable (the translated toggle's cycle: 173 instructions at the
  # release build's -O3, 168 at -O1). -O2's folding of identical functions stays (-fipa-icf): the
  # blocks of a program that differ only in their names are compiled once (twenty alike blocks:
  # 13.0 s summed without it, 8.8 s with it). A Debug build keeps its -O0.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(optimised "$<NOT:$<CONFIG:Debug>>")
    set_source_files_properties(${program_units} PROPERTIES COMPILE_OPTIONS
                                "-fno-var-tracking;$<${optimised}:-O1>;$<${optimised}:-fipa-icf>")
  endif()
  add_custom_command(OUTPUT ${generated}
    COMMAND ${ORL_STC_COMMAND} ${coverage} --units ${units} -o ${out} --name ${NAME} ${sources}
    DEPENDS ${sources} ${ORL_STC_DEPENDS}
    COMMENT "Translating ${NAME} from Structured Text"
    VERBATIM)
  set(testing "")
  if(PLC_TESTING)
    set(testing TESTING)
  endif()
  orlinta_assemble_plc(${NAME} SHARED APP_DIR ${out} APP_SOURCES ${generated}
                       VARIABLES ${out}/${NAME}.vars.csv ${testing})
endfunction()

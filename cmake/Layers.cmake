# The layers of the tree and which of them each one may include. A layer's sources see, besides
# the system's headers, only the include directory of each layer they may use, so that an include
# across an edge the design does not have fails to compile ("runtime/plc_main.h: No such file or
# directory" in a platform source). Includes keep their spelling from the root ("runtime/retain.h"):
# the include directory of a layer lies in the build folder and holds symbolic links to the layer's
# files under their paths in the tree.
#
#   interface         include/orlinta: the interface header, the export marks; everyone uses it
#   platform          the os.h contract with its type records (platform/os.h, */os_types.h)
#   platform_testing  platform/testing: the platform's test hooks
#   platform_posix    platform/posix: the POSIX implementation of the contract (its hooks too)
#   platform_win32    platform/win32: the Win32 implementation of the contract (its hooks too)
#   iec               iec: the standard library of the applications; what it calls in the runtime
#                     is declared by orlinta/export.h, so the runtime builds on it, not around it
#   runtime           runtime and runtime/debugger: over the platform contract and iec
#   application       an application's own folder (added by the library) over the runtime
#   apps              apps: the deliverables' applications, as the tests include them
#   host_plchost      host/plchost: the host program, which knows a library only by its exports
#   translator        translator: a tool of the build machine, on its own
#   tests             tests: everything but bench and fuzz
#   bench, fuzz       their own folders over the tests' support and the runtime's layers
#
# host/python is Python alone. Each layer is an INTERFACE library orl_layer_NAME to link.
include_guard(GLOBAL)

get_filename_component(ORLINTA_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(ORL_LAYERS_DIR ${CMAKE_BINARY_DIR}/layers)

# orlinta_layer(NAME [PATHS path...] [USES layer...]): the layer NAME owns the PATHS of the tree
# (folders or single files) and may include what the layers it USES see. Its view, the list of
# include directories, is the global property ORL_LAYER_VIEW_NAME.
function(orlinta_layer NAME)
  cmake_parse_arguments(LAYER "" "" "PATHS;USES" ${ARGN})
  set(view "")
  if(LAYER_PATHS)
    set(dir ${ORL_LAYERS_DIR}/${NAME})
    # Made afresh at every configure, so that a path a layer gave up does not linger.
    file(REMOVE_RECURSE ${dir})
    foreach(path ${LAYER_PATHS})
      if(NOT EXISTS ${ORLINTA_ROOT}/${path})
        message(FATAL_ERROR "layer ${NAME}: ${path} is not in the tree")
      endif()
      get_filename_component(parent ${dir}/${path} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${ORLINTA_ROOT}/${path} ${dir}/${path} SYMBOLIC)
    endforeach()
    list(APPEND view ${dir})
  endif()
  foreach(used ${LAYER_USES})
    get_property(used_view GLOBAL PROPERTY ORL_LAYER_VIEW_${used})
    if(NOT used_view)
      message(FATAL_ERROR "layer ${NAME} uses ${used}, which is not defined before it")
    endif()
    list(APPEND view ${used_view})
  endforeach()
  if(NOT NAME STREQUAL "interface")
    list(APPEND view ${ORLINTA_ROOT}/include)
  endif()
  list(REMOVE_DUPLICATES view)
  set_property(GLOBAL PROPERTY ORL_LAYER_VIEW_${NAME} ${view})
  add_library(orl_layer_${NAME} INTERFACE)
  target_include_directories(orl_layer_${NAME} INTERFACE ${view})
endfunction()

# include/ holds nothing but orlinta/: it is the interface's include directory as it stands.
set_property(GLOBAL PROPERTY ORL_LAYER_VIEW_interface ${ORLINTA_ROOT}/include)
add_library(orl_layer_interface INTERFACE)
target_include_directories(orl_layer_interface INTERFACE ${ORLINTA_ROOT}/include)

orlinta_layer(platform PATHS platform/os.h platform/posix/os_types.h platform/win32/os_types.h)
orlinta_layer(platform_testing PATHS platform/testing USES platform)
orlinta_layer(platform_posix PATHS platform/posix USES platform platform_testing)
orlinta_layer(platform_win32 PATHS platform/win32 USES platform platform_testing)
orlinta_layer(iec PATHS iec)
orlinta_layer(runtime PATHS runtime USES platform iec)
orlinta_layer(application USES runtime)
orlinta_layer(apps PATHS apps USES application)
orlinta_layer(host_plchost PATHS host/plchost)
orlinta_layer(translator PATHS translator)
orlinta_layer(tests PATHS tests USES apps platform_testing host_plchost translator)
orlinta_layer(bench PATHS bench USES tests)
orlinta_layer(fuzz PATHS fuzz USES runtime platform_testing translator)

# orlinta_check_layer_headers(LAYER HEADER... [DEFINITIONS def...]): each header compiles on its
# own in its layer's view, so that a header which only other layers' sources include cannot reach
# past its layer's edges unseen. HEADERs are paths in the tree.
function(orlinta_check_layer_headers LAYER)
  cmake_parse_arguments(CHECK "" "" "DEFINITIONS" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/layer_checks/${LAYER})
  set(sources "")
  foreach(header ${CHECK_UNPARSED_ARGUMENTS})
    string(MAKE_C_IDENTIFIER ${header} stem)
    set(source ${dir}/${stem}.cpp)
    set(text "#include \"${header}\"\n")
    if(EXISTS ${source})
      file(READ ${source} old)
    else()
      set(old "")
    endif()
    # Written only when it changes, so that a configure rebuilds nothing.
    if(NOT old STREQUAL text)
      file(WRITE ${source} ${text})
    endif()
    list(APPEND sources ${source})
  endforeach()
  add_library(orl_header_check_${LAYER} OBJECT ${sources})
  target_link_libraries(orl_header_check_${LAYER} PRIVATE orl_layer_${LAYER})
  target_compile_definitions(orl_header_check_${LAYER} PRIVATE ${CHECK_DEFINITIONS})
endfunction()

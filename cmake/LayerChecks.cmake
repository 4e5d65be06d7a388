# The headers of the layers that other layers include, each compiled on its own in its layer's
# view: a header that reaches across its layer's edges fails the build even where only sources of
# wider views include it.
set(ORL_CHECKED_LAYERS platform platform_testing platform_${ORL_PLATFORM_NAME} iec runtime
    host_plchost)
# The translator runs on the build machine: a cross build compiles none of it.
if(NOT CMAKE_CROSSCOMPILING)
  list(APPEND ORL_CHECKED_LAYERS translator)
endif()
set(ORL_CHECKED_HEADERS_platform platform/os.h)
set(ORL_CHECKED_HEADERS_platform_testing platform/testing/*.h)
set(ORL_CHECKED_HEADERS_platform_${ORL_PLATFORM_NAME} platform/${ORL_PLATFORM_NAME}/*.h)
set(ORL_CHECKED_HEADERS_iec iec/*.h iec/*.inc)
set(ORL_CHECKED_HEADERS_runtime runtime/*.h runtime/debugger/*.h)
set(ORL_CHECKED_HEADERS_host_plchost host/plchost/*.h)
set(ORL_CHECKED_HEADERS_translator translator/*.h)
foreach(layer ${ORL_CHECKED_LAYERS})
  set(patterns "")
  foreach(pattern ${ORL_CHECKED_HEADERS_${layer}})
    list(APPEND patterns ${ORLINTA_ROOT}/${pattern})
  endforeach()
  file(GLOB headers RELATIVE ${ORLINTA_ROOT} CONFIGURE_DEPENDS ${patterns})
  # The debug table is compiled with an application's rows (debug_table_rows.h), in every library.
  list(REMOVE_ITEM headers runtime/debugger/debug_table.h)
  orlinta_check_layer_headers(${layer} ${headers} DEFINITIONS ORLINTA_TESTING)
endforeach()

# plchost_web: what the web view's sources (plchost_web_sources, which go into plchost_core) need:
# civetweb and the page's files built in. Empty where civetweb or the chart library is
# missing; plchost then says that --web is not available.
add_library(plchost_web INTERFACE)
set(plchost_web_sources "")
set(PLCHOST_HAS_WEB OFF CACHE INTERNAL "plchost serves the web view")
if(WIN32)
  return()
endif()
# Debian's civetweb CMake package names a server program that libcivetweb-dev does not install,
# so the library and its header are found directly.
find_library(ORLINTA_CIVETWEB_LIBRARY civetweb)
find_path(ORLINTA_CIVETWEB_INCLUDE civetweb.h)
find_file(ORLINTA_CHARTJS chart.min.js PATHS /usr/share/javascript/chart.js NO_DEFAULT_PATH)
if(NOT ORLINTA_CIVETWEB_LIBRARY OR NOT ORLINTA_CIVETWEB_INCLUDE OR NOT ORLINTA_CHARTJS)
  orlinta_missing("civetweb or Chart.js not found (scripts/install-deps installs libcivetweb-dev "
                  "and libjs-chart.js): plchost serves no web view")
  return()
endif()
set(PLCHOST_HAS_WEB ON CACHE INTERNAL "plchost serves the web view")

set(web_dir ${CMAKE_CURRENT_LIST_DIR})
set(web_assets
    "/|text/html|${web_dir}/assets/index.html"
    "/app.js|text/javascript|${web_dir}/assets/app.js"
    "/trend.js|text/javascript|${web_dir}/assets/trend.js"
    "/style.css|text/css|${web_dir}/assets/style.css"
    "/chart.js|text/javascript|${ORLINTA_CHARTJS}")
set(web_asset_files "")
foreach(asset ${web_assets})
  string(REPLACE "|" ";" parts "${asset}")
  list(GET parts 2 file)
  list(APPEND web_asset_files ${file})
endforeach()
set(web_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/web_assets.cpp)
# The list goes through the command line with "^^" between its entries.
string(REPLACE ";" "^^" web_assets_argument "${web_assets}")
add_custom_command(
  OUTPUT ${web_assets_cpp}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${web_assets_cpp} "-DASSETS=${web_assets_argument}" -P
          ${web_dir}/embed_assets.cmake
  DEPENDS ${web_asset_files} ${web_dir}/embed_assets.cmake
  COMMENT "Building the web view's files into plchost"
  VERBATIM)
set(plchost_web_sources
    ${web_dir}/browser_queue.cpp ${web_dir}/web_feed.cpp ${web_dir}/web_json.cpp
    ${web_dir}/web_server.cpp ${web_dir}/web_sink.cpp ${web_assets_cpp})
target_compile_definitions(plchost_web INTERFACE ORLINTA_HAVE_WEB)
target_include_directories(plchost_web SYSTEM INTERFACE ${ORLINTA_CIVETWEB_INCLUDE})
target_link_libraries(plchost_web INTERFACE ${ORLINTA_CIVETWEB_LIBRARY})

# 32-bit Windows with the posix thread model: the GoogleTest programs, linked statically and run
# under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Wine in a private, quiet prefix inside the build folder (see scripts/wine-env).
get_filename_component(ORLINTA_WINE_ENV ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-env ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORLINTA_WINE_ENV})

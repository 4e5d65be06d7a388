# The language and build settings every Orlinta tree compiles with: the tree itself and a tree of
# its own applications (cmake/OrlintaApps.cmake).
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
add_compile_options(-Wall -Wextra -Werror)
# 32-bit x86 computes REAL and LREAL with SSE2, as every 64-bit target does: the x87 unit's excess
# precision would give a program other values in the DLL than natively (16777216.0 + 1.0 - 1.0 in
# a REAL is 16777215 in float arithmetic, 16777216 in the x87's).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()

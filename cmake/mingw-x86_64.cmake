# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B out/win64 --toolchain cmake/mingw-x86_64.cmake
set(PDX_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
# Tests run the .exe files under Wine.
find_program(PDX_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(PDX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PDX_WINE})
endif()

# Cross-builds for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686):
#   cmake -S . -B out/win32 --toolchain cmake/mingw-i686.cmake
set(PDX_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
# Tests run the .exe files under Wine's 32-bit loader (Debian's wine32:i386,
# after dpkg --add-architecture i386); wine64 runs no 32-bit program.
find_program(PDX_WINE NAMES wine PATHS /usr/lib/wine)
if(PDX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PDX_WINE})
endif()

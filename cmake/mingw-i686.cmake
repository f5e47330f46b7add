# Cross-builds for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686):
#   cmake -S . -B out/win32 --toolchain cmake/mingw-i686.cmake
# Debian's wine64 runs only 64-bit programs: this build's are not run, and its
# layout is pinned at compile time (the static_asserts of the library and of
# the C header test).
set(PDX_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

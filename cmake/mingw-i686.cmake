# mingw-i686.cmake - cross-build the 32-bit Windows DLL with Debian's MinGW-w64 (win32 threads);
# its tests run under 32-bit Wine.
set(KESTRO_MINGW_TRIPLE i686-w64-mingw32)
set(KESTRO_MINGW_THREADS win32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine.sh /usr/lib/wine/wine)

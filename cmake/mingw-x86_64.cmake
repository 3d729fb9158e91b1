# mingw-x86_64.cmake - cross-build the 64-bit Windows DLL with Debian's MinGW-w64 (win32 threads);
# its tests run under 64-bit Wine.
set(KESTRO_MINGW_TRIPLE x86_64-w64-mingw32)
set(KESTRO_MINGW_THREADS win32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine.sh /usr/lib/wine/wine64)

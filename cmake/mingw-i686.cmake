# mingw-i686.cmake - cross-build the 32-bit Windows DLL with Debian's MinGW-w64 (win32 threads);
# its tests run under 32-bit Wine.
set(KESTRO_MINGW_TRIPLE i686-w64-mingw32)
set(KESTRO_MINGW_THREADS win32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine.sh /usr/lib/wine/wine)
# Every 32-bit binary is compiled for the 486, the oldest processor a card at 0x278 may sit beside
# (the compiler's own default, i686, emits cmov). The assembler is told too, so that it pads with
# the 486's NOPs, not i686's long NOP. The runtime libraries linked in statically keep their own.
set(CMAKE_C_FLAGS_INIT "-march=i486 -Wa,-march=i486+387")
set(CMAKE_CXX_FLAGS_INIT "-march=i486 -Wa,-march=i486+387")

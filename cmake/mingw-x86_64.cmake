# mingw-x86_64.cmake - cross-build for 64-bit Windows with Debian's MinGW-w64; tests run under Wine.
# The posix thread model: GoogleTest needs std::mutex, which GCC 12's win32 model lacks.
set(KESTRO_MINGW_TRIPLE x86_64-w64-mingw32)
set(KESTRO_MINGW_THREADS posix)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

# Cross-building for 32-bit x86 Linux with Debian's cross compiler; the tests
# run under qemu-user. SSE2 arithmetic, as the Windows DLL's, rather than the
# x87 unit the compiler defaults to, whose extended precision rounds otherwise.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MPEGAUDIO_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-common.cmake)

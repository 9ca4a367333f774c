# What the Linux cross toolchain files share: Debian's <triple>-gcc/g++, its
# target libraries under /usr/<triple>, and qemu-user (called directly, so no
# binfmt registration is needed) as the emulator CTest runs the tests with.
set(CMAKE_C_COMPILER ${MPEGAUDIO_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MPEGAUDIO_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${MPEGAUDIO_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(MPEGAUDIO_QEMU_ARCH ${CMAKE_SYSTEM_PROCESSOR})
if(MPEGAUDIO_QEMU_ARCH STREQUAL "i686")
  set(MPEGAUDIO_QEMU_ARCH i386)
endif()
find_program(MPEGAUDIO_QEMU qemu-${MPEGAUDIO_QEMU_ARCH}-static qemu-${MPEGAUDIO_QEMU_ARCH})
if(MPEGAUDIO_QEMU)
  # The loader searches /lib first: otherwise the host's ld.so.cache sends it
  # to the host's own 32-bit x86 libraries (libc6-i386, which Wine brings),
  # a C library of another build than the target's loader, and every i686
  # program that starts a thread hangs.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MPEGAUDIO_QEMU} -L /usr/${MPEGAUDIO_CROSS_TRIPLE} -E LD_LIBRARY_PATH=/lib)
endif()

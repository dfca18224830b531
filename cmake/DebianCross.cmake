# A cross build with a Debian cross compiler; the built programs and tests run under qemu-user.
# The including toolchain file sets VEL_CROSS_PROCESSOR, VEL_CROSS_TRIPLE and VEL_CROSS_QEMU
# (qemu-user's name for the processor).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VEL_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${VEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VEL_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VEL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# -L: the dynamically linked tests find the target's loader and libraries there.
if(VEL_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${VEL_CROSS_QEMU}-static -L /usr/${VEL_CROSS_TRIPLE})
endif()

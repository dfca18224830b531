# Cross build for aarch64 Linux: Debian's g++-aarch64-linux-gnu and qemu-user-static.
set(VEL_CROSS_PROCESSOR aarch64)
set(VEL_CROSS_TRIPLE aarch64-linux-gnu)
set(VEL_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

# Cross build for i686 Linux: Debian's g++-i686-linux-gnu and qemu-user-static.
set(VEL_CROSS_PROCESSOR i686)
set(VEL_CROSS_TRIPLE i686-linux-gnu)
set(VEL_CROSS_QEMU i386)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

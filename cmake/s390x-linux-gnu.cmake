# Cross build for s390x Linux: Debian's g++-s390x-linux-gnu and qemu-user-static.
set(VEL_CROSS_PROCESSOR s390x)
set(VEL_CROSS_TRIPLE s390x-linux-gnu)
set(VEL_CROSS_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

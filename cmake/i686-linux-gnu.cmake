# Cross build for i686 Linux: Debian's g++-i686-linux-gnu. An x86_64 kernel runs 32-bit x86
# programs itself, so they need no emulator once linked statically, tests included (qemu-i386
# 7.2 breaks fork in both static and dynamic 32-bit programs).
set(VEL_CROSS_PROCESSOR i686)
set(VEL_CROSS_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

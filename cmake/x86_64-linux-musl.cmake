# The programs linked statically against musl (Debian: musl-tools, musl-dev) for x86-64 Linux:
# a smaller program that starts in less time than the same program on glibc. g++ compiles
# against musl's C headers and libstdc++'s header-only parts and links musl's libc.a and
# libgcc, without libstdc++.a: the programs need nothing more, the benchmark's generator the few
# C++ runtime symbols of cmake/musl/runtime.cpp, and every program takes the memchr of
# cmake/musl/string.cpp. Nothing built here can link GoogleTest, so the program tests are built
# for the build machine beside this build and run these programs (tests/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VEL_MUSL ON)
set(VEL_MUSL_ROOT /usr/lib/x86_64-linux-musl CACHE PATH "musl's crt files and libc.a")
set(VEL_MUSL_INCLUDE /usr/include/x86_64-linux-musl CACHE PATH "musl's headers")
find_program(CMAKE_C_COMPILER NAMES x86_64-linux-gnu-gcc gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES x86_64-linux-gnu-g++ g++ REQUIRED)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEL_MUSL_ROOT VEL_MUSL_INCLUDE)
if(NOT EXISTS ${VEL_MUSL_ROOT}/libc.a OR NOT EXISTS ${VEL_MUSL_INCLUDE}/stdio.h)
  message(FATAL_ERROR "The musl build needs musl's libc.a and headers: install musl-tools and musl-dev")
endif()

# libstdc++'s header directories, as g++ searches them, without the C library's.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v -
  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE vel_search RESULT_VARIABLE vel_status)
string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/[^\n]*" vel_cxx_dirs "${vel_search}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE vel_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(name crtbeginT.o crtend.o libgcc.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
    OUTPUT_VARIABLE vel_${name} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
if(NOT vel_status EQUAL 0 OR NOT vel_cxx_dirs OR NOT EXISTS "${vel_crtbeginT.o}")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} shows no C++ header directories or start files")
endif()

# The kernel's headers (linux/futex.h) are the C library's business on glibc and missing from
# musl's directory; they hold no C library declarations, so they are taken alone.
set(vel_kernel ${CMAKE_BINARY_DIR}/musl-kernel-include)
foreach(pair linux:/usr/include/linux asm-generic:/usr/include/asm-generic
             asm:/usr/include/x86_64-linux-gnu/asm)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 link)
  list(GET pair 1 target)
  if(NOT EXISTS ${vel_kernel}/${link} AND EXISTS ${target})
    file(MAKE_DIRECTORY ${vel_kernel})
    file(CREATE_LINK ${target} ${vel_kernel}/${link} SYMBOLIC)
  endif()
endforeach()

# No exception support: nothing throws, and libstdc++'s own error paths end the program.
set(vel_flags "-fno-exceptions -nostdinc -isystem ${CMAKE_CURRENT_LIST_DIR}/musl/include")
foreach(dir IN LISTS vel_cxx_dirs)
  string(STRIP "${dir}" dir)
  string(APPEND vel_flags " -isystem ${dir}")
endforeach()
string(APPEND vel_flags " -isystem ${VEL_MUSL_INCLUDE} -isystem ${vel_gcc_include} -isystem ${vel_kernel}")
set(CMAKE_CXX_FLAGS_INIT "${vel_flags}")
set(CMAKE_C_FLAGS_INIT "${vel_flags}")

# musl's start files around the objects, musl's C library and gcc's support library after them.
set(vel_libraries "-Wl,--start-group ${VEL_MUSL_ROOT}/libc.a ${vel_libgcc.a} -Wl,--end-group")
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> -static -nostdlib <LINK_FLAGS> ${VEL_MUSL_ROOT}/crt1.o ${VEL_MUSL_ROOT}/crti.o ${vel_crtbeginT.o} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${vel_libraries} ${vel_crtend.o} ${VEL_MUSL_ROOT}/crtn.o")
set(CMAKE_C_LINK_EXECUTABLE
  "<CMAKE_C_COMPILER> <FLAGS> <CMAKE_C_LINK_FLAGS> -static -nostdlib <LINK_FLAGS> ${VEL_MUSL_ROOT}/crt1.o ${VEL_MUSL_ROOT}/crti.o ${vel_crtbeginT.o} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${vel_libraries} ${vel_crtend.o} ${VEL_MUSL_ROOT}/crtn.o")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# The x86_64 kernel runs the programs itself, without an emulator; the seal tool, which needs the
# whole C++ library, is built for the build machine.
set(VEL_SEAL_HOST_CXX ${CMAKE_CXX_COMPILER} CACHE STRING "The build machine's C++ compiler, for the seal tool")

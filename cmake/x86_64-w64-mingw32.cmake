# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64), in its posix
# thread model, which GoogleTest needs. The build's own steps and the tests run the Windows
# programs under wine (Debian: wine, wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VEL_TARGET_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${VEL_TARGET_TRIPLE}-gcc-posix ${VEL_TARGET_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VEL_TARGET_TRIPLE}-g++-posix ${VEL_TARGET_TRIPLE}-g++ REQUIRED)
# Every program static: none needs a DLL of the compiler's beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_FIND_ROOT_PATH /usr/${VEL_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wine in a prefix of the build's own, quiet: nothing of the user's wine set-up is touched, and
# nothing but the programs' own bytes reaches their standard streams. In a UTF-8 locale, so that
# wine hands the programs their arguments' letters, whatever locale the build runs in. Without
# address-space randomisation: Debian's wine has no preloader to reserve its fixed addresses, so
# about one start in a thousand finds one taken and ends with exit code 1 and nothing written.
find_program(VEL_WINE NAMES wine)
find_program(VEL_SETARCH NAMES setarch)
if(NOT VEL_WINE)
  message(FATAL_ERROR "The Windows build seals its programs by running the sealing tool under "
                      "wine: install it (Debian packages wine and wine64).")
endif()
set(VEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${VEL_WINE_PREFIX} WINEDEBUG=-all LC_ALL=C.UTF-8 ${VEL_WINE})
if(VEL_SETARCH)
  list(PREPEND CMAKE_CROSSCOMPILING_EMULATOR ${VEL_SETARCH} x86_64 -R)
endif()

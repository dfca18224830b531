# Installing and packaging: both programs, their man pages, and the example, the README and the
# notices under share/doc/veltab. On Windows, one folder: the programs beside the README, the
# example and the notices, as a Windows user unpacks and runs them.
if(WIN32)
  set(CMAKE_INSTALL_BINDIR .)
endif()
include(GNUInstallDirs)
set(VEL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/veltab)
if(WIN32)
  set(VEL_DOC_DIR .)
endif()

# The programs are installed as files and stripped here, one by one: CMake's own strip of an
# installed target ignores a strip tool that fails, and the install would then ship the programs
# unstripped and still succeed. The install script takes another strip tool as -DVEL_STRIP=tool.
set(VEL_INSTALL_BINDIR "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(VEL_INSTALL_BINDIR "${CMAKE_INSTALL_BINDIR}")
endif()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP AND NOT DEFINED VEL_STRIP)
    set(VEL_STRIP \"${CMAKE_STRIP}\")
    if(NOT VEL_STRIP)
      message(FATAL_ERROR \"No strip tool was found (CMAKE_STRIP) to strip the programs with\")
    endif()
  endif()")
foreach(program veltab veltally)
  install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \${VEL_STRIP}
        \"\$ENV{DESTDIR}${VEL_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()
# Stripping (install --strip, CPack) leaves the self-check's seal valid: it covers only what loads.

if(NOT WIN32)
  install(FILES docs/veltab.1 docs/veltally.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES README.md examples/SAMPLE.VEL docs/copyright docs/changelog DESTINATION ${VEL_DOC_DIR})

# Shell completion: bash-completion loads a file named after the command from
# share/bash-completion/completions, so the one file goes there under both names; zsh finds
# _veltab in share/zsh/site-functions.
if(NOT WIN32)
  foreach(program veltab veltally)
    install(FILES docs/completion/veltab.bash
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ${program})
  endforeach()
  install(FILES docs/completion/_veltab DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions)
endif()

# cpack -G DEB and cpack -G TGZ, from the build tree; cpack -G ZIP in a Windows build gives
# veltab-<version>-win64.zip.
set(CPACK_PACKAGE_NAME veltab)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tovan Quarle")
set(CPACK_PACKAGE_CONTACT "VEL maintainers <vel@example.org>" CACHE STRING "The package's maintainer")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tools for VEL files: TAB expansion and record counts")
set(CPACK_PACKAGE_DESCRIPTION
    "VELTAB expands every TAB of a VEL file into a fixed number of spaces, in place,\n"
    "keeping the original as a .bak backup. VELTALLY counts the records of a VEL\n"
    "file and reports every record of more than 300 lines with its last ten lines.\n"
    "Both behave byte for byte as the DOS programs did: the same messages, exit\n"
    "codes and CR LF line ends.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_GENERATOR TGZ DEB)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
endif()
set(CPACK_STRIP_FILES ON)
# The same build gives the same archives: every file time is the release's date, the builder's
# SOURCE_DATE_EPOCH when it sets one, else the date of docs/changelog's newest entry.
include(${CMAKE_CURRENT_LIST_DIR}/ReleaseDate.cmake)
vel_changelog_epoch(${PROJECT_SOURCE_DIR}/docs/changelog CPACK_VEL_RELEASE_EPOCH)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageTime.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A dynamically linked build lets dpkg-shlibdeps find its libraries; a static one needs none.
if(VEL_PROGRAM_LINK_OPTIONS MATCHES "-static")
  set(CPACK_VEL_STATIC ON)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# Debian's names for the processors that the toolchain files build for.
foreach(pair x86_64=amd64 aarch64=arm64 s390x=s390x i686=i386)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 processor)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL processor)
    list(GET pair 1 CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  endif()
endforeach()
# Debian's way with documentation, and a word to lintian on the static programs.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianPackage.cmake)
set(CPACK_VEL_DOC_DIR ${VEL_DOC_DIR})
set(CPACK_VEL_MAN_DIR ${CMAKE_INSTALL_MANDIR})
include(CPack)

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
  install(FILES README.md examples/SAMPLE.VEL docs/copyright docs/changelog DESTINATION ${VEL_DOC_DIR})
else()
  # The Windows folder holds what a Windows user opens: a README of its own, the notices as .txt
  # and the manual as text and HTML (made from the man pages by mandoc), every text with CR LF.
  set(vel_texts README.txt=packaging/windows/README.txt LICENSE.txt=LICENSE
      copyright.txt=docs/copyright changelog.txt=docs/changelog)
  find_program(VEL_MANDOC mandoc)
  if(VEL_MANDOC)
    list(APPEND vel_texts veltab.txt=docs/veltab.1 veltally.txt=docs/veltally.1
         veltab.html=docs/veltab.1 veltally.html=docs/veltally.1)
  else()
    message(WARNING "mandoc was not found: the Windows folder gets no manual (Debian: apt-get install mandoc)")
  endif()
  set(vel_text_files "")
  foreach(pair IN LISTS vel_texts)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 source)
    set(options "")
    if(name STREQUAL "README.txt")
      set(options -DVERSION=${PROJECT_VERSION})
    endif()
    if(source MATCHES "[.]1$")
      set(options -DMANDOC=${VEL_MANDOC})
      if(name MATCHES "html$")
        list(APPEND options -DFORMAT=html)
      endif()
    endif()
    set(text ${PROJECT_BINARY_DIR}/windows/${name})
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${source} -DOUT=${text} ${options}
              -P ${PROJECT_SOURCE_DIR}/packaging/windows/text.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/packaging/windows/text.cmake
      VERBATIM)
    list(APPEND vel_text_files ${text})
  endforeach()
  add_custom_target(vel_windows_texts ALL DEPENDS ${vel_text_files})
  install(FILES ${vel_text_files} examples/SAMPLE.VEL DESTINATION ${VEL_DOC_DIR})

  # The Windows installer, veltab-<version>-win64.msi (cmake --build . --target msi), made by
  # wixl (Debian's wixl and msitools) from the folder the stripped install gives. wixl knows no
  # Environment element, so msibuild adds the PATH entry and the two steps that write and
  # remove it. The folder goes first on PATH: an uninstall then takes the entry off whole, where
  # wine's leaves the separator of an entry at the end.
  find_program(VEL_WIXL wixl)
  find_program(VEL_MSIBUILD msibuild)
  if(VEL_WIXL AND VEL_MSIBUILD AND VEL_MANDOC)
    set(stage ${PROJECT_BINARY_DIR}/msi)
    set(msi ${PROJECT_BINARY_DIR}/veltab-${PROJECT_VERSION}-win64.msi)
    set(sequence "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES")
    add_custom_target(msi
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${msi}
      COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${stage} --strip
      COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
              ${VEL_WIXL} -a x64 -D Version=${PROJECT_VERSION} -D SourceDir=. -o ${msi}
              ${PROJECT_SOURCE_DIR}/packaging/windows/veltab.wxs
      COMMAND ${VEL_MSIBUILD} ${msi} -i ${PROJECT_SOURCE_DIR}/packaging/windows/Environment.idt
      COMMAND ${VEL_MSIBUILD} ${msi} -q "${sequence} ('RemoveEnvironmentStrings', 3300)"
      COMMAND ${VEL_MSIBUILD} ${msi} -q "${sequence} ('WriteEnvironmentStrings', 5200)"
      DEPENDS veltab veltally vel_windows_texts
      VERBATIM)
  endif()
endif()

# Shell completion: bash-completion and fish load a file named after the command, from
# share/bash-completion/completions and share/fish/vendor_completions.d, so each shell's one
# file goes there under both names; zsh finds _veltab in share/zsh/site-functions, where
# Fedora's and Arch's zsh look (Debian's looks in share/zsh/vendor-completions instead: its
# packages name that).
set(VEL_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions CACHE STRING
    "Where zsh looks for _veltab: share/zsh/vendor-completions for Debian's zsh")
if(NOT WIN32)
  foreach(program veltab veltally)
    install(FILES docs/completion/veltab.bash
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ${program})
    install(FILES docs/completion/veltab.fish
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d RENAME ${program}.fish)
  endforeach()
  install(FILES docs/completion/_veltab DESTINATION ${VEL_ZSH_COMPLETION_DIR})
endif()

# cpack -G DEB and cpack -G TGZ, from the build tree: veltab-<version>-linux-<processor>.tar.gz
# and, of the static programs, veltab-static_<version>_<Debian's architecture>.deb, named apart
# from the dynamically linked veltab_<version>_<architecture>.deb that Debian's own build of
# packaging/debian makes; cpack -G ZIP in a Windows build gives veltab-<version>-win64.zip.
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
if(NOT WIN32)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" vel_system)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${vel_system})
endif()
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
if(CPACK_VEL_STATIC)
  if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE AND NOT CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(CPACK_DEBIAN_FILE_NAME
        ${CPACK_PACKAGE_NAME}-static_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb)
  endif()
endif()
# Debian's way with documentation, and a word to lintian on the static programs; a README for
# the archive's users and the licence at the top of the .tar.gz.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianPackage.cmake
    ${PROJECT_SOURCE_DIR}/packaging/linux/archive.cmake)
set(CPACK_VEL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_VEL_DOC_DIR ${VEL_DOC_DIR})
set(CPACK_VEL_MAN_DIR ${CMAKE_INSTALL_MANDIR})
include(CPack)

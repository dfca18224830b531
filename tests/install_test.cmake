# Installs the build plainly and with --strip into a throwaway prefix and runs the installed
# programs: both pass their self-check, also stripped again; extended afterwards, they refuse.
# (CMake hands a program's CR LF over as LF, so the patterns take either.)
# cmake -DBUILD=dir -DWORK=dir -DSTRIP=strip -DEXE=.exe [-DEMULATOR=word|word]
#       -DBINDIR=bin -DDOCDIR=share/doc/veltab [-DMANDIR=share/man] -P ...
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(self_check_line "Program file is damaged or has been altered; aborting.")
file(REMOVE_RECURSE ${WORK})

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# Runs an installed program in a fresh directory holding a copy of the shipped example.
function(run_program program expected_code expected_text)
  set(where ${WORK}/run)
  file(REMOVE_RECURSE ${where})
  file(MAKE_DIRECTORY ${where})
  file(COPY ${prefix}/${DOCDIR}/SAMPLE.VEL DESTINATION ${where})
  execute_process(COMMAND ${emulator} ${program} ${ARGN} WORKING_DIRECTORY ${where}
    RESULT_VARIABLE code ERROR_VARIABLE console OUTPUT_VARIABLE output)
  if(NOT code STREQUAL expected_code OR NOT console MATCHES "${expected_text}")
    fail("${program} ${ARGN}: exit ${code}, expected ${expected_code} and \"${expected_text}\";"
         " console:\n${console}\noutput:\n${output}")
  endif()
endfunction()

foreach(kind plain strip)
  set(prefix ${WORK}/${kind})
  set(options "")
  if(kind STREQUAL "strip")
    set(options --strip)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} ${options}
    RESULT_VARIABLE code OUTPUT_QUIET)
  if(NOT code EQUAL 0)
    fail("cmake --install ${options} failed: ${code}")
  endif()
  set(pages "")
  if(MANDIR)
    set(pages ${MANDIR}/man1/veltab.1 ${MANDIR}/man1/veltally.1)
  endif()
  # The Windows folder: its own README, the notices as .txt and the manual as text and HTML.
  set(documents ${DOCDIR}/README.md ${DOCDIR}/copyright)
  if(EXE STREQUAL ".exe")
    set(documents "")
    foreach(name README.txt LICENSE.txt copyright.txt changelog.txt veltab.txt veltally.txt
                 veltab.html veltally.html)
      list(APPEND documents ${DOCDIR}/${name})
    endforeach()
  endif()
  foreach(file ${BINDIR}/veltab${EXE} ${BINDIR}/veltally${EXE} ${pages} ${documents}
               ${DOCDIR}/SAMPLE.VEL)
    if(NOT EXISTS ${prefix}/${file})
      fail("${kind} install lacks ${file}")
    endif()
  endforeach()
  run_program(${prefix}/${BINDIR}/veltally${EXE} 0 "\n         5 records were found in SAMPLE.VEL\r?\n$" SAMPLE.VEL x)
  run_program(${prefix}/${BINDIR}/veltab${EXE} 0 "Expanding Tabs...634 tabs were expanded in file SAMPLE.bak\r?\n$"
              SAMPLE 4)
  file(SIZE ${prefix}/${BINDIR}/veltab${EXE} size_${kind})
endforeach()
if(NOT size_strip LESS size_plain)
  fail("--strip left veltab at ${size_strip} bytes, the plain install has ${size_plain}")
endif()

# Stripped once more after the install they still run; with one byte appended they refuse.
set(prefix ${WORK}/strip)
set(veltab_run "Expanding Tabs...634 tabs were expanded in file SAMPLE.bak\r?\n$" SAMPLE 4)
set(veltally_run "\n         5 records were found in SAMPLE.VEL\r?\n$" SAMPLE.VEL x)
foreach(name veltab veltally)
  set(program ${name}${EXE})
  set(copy ${WORK}/altered/${program})
  file(COPY ${prefix}/${BINDIR}/${program} DESTINATION ${WORK}/altered)
  execute_process(COMMAND ${STRIP} ${copy} RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    fail("${STRIP} ${copy} failed: ${code}")
  endif()
  run_program(${copy} 0 ${${name}_run})
  file(APPEND ${copy} "x")
  run_program(${copy} 1 "${self_check_line}\r?\n$" SAMPLE.VEL 4)
endforeach()
file(REMOVE_RECURSE ${WORK})

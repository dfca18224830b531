# Installs the build plainly and with --strip into a throwaway prefix and runs the installed
# programs: both pass their self-check; stripped again or extended afterwards, they refuse.
# (CMake hands a program's CR LF over as LF, so the patterns take either.)
# cmake -DBUILD=dir -DWORK=dir -DSTRIP=strip -DSEAL=vel_seal -DEXE=.exe [-DEMULATOR=word|word] -P ...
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
  file(COPY ${prefix}/share/doc/veltab/SAMPLE.VEL DESTINATION ${where})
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
  foreach(file bin/veltab${EXE} bin/veltally${EXE} share/man/man1/veltab.1 share/man/man1/veltally.1
               share/doc/veltab/README.md share/doc/veltab/SAMPLE.VEL share/doc/veltab/copyright)
    if(NOT EXISTS ${prefix}/${file})
      fail("${kind} install lacks ${file}")
    endif()
  endforeach()
  run_program(${prefix}/bin/veltally${EXE} 0 "\n         5 records were found in SAMPLE.VEL\r?\n$" SAMPLE.VEL x)
  run_program(${prefix}/bin/veltab${EXE} 0 "Expanding Tabs...634 tabs were expanded in file SAMPLE.bak\r?\n$"
              SAMPLE 4)
  file(SIZE ${prefix}/bin/veltab${EXE} size_${kind})
endforeach()
if(NOT size_strip LESS size_plain)
  fail("--strip left veltab at ${size_strip} bytes, the plain install has ${size_plain}")
endif()

# Altered after the install, the stripped programs refuse to run.
set(prefix ${WORK}/strip)
foreach(program veltab${EXE} veltally${EXE})
  set(copy ${WORK}/altered/${program})
  file(COPY ${prefix}/bin/${program} DESTINATION ${WORK}/altered)
  execute_process(COMMAND ${STRIP} ${copy} RESULT_VARIABLE code)
  run_program(${copy} 1 "${self_check_line}\r?\n$" SAMPLE.VEL 4)
  file(COPY ${prefix}/bin/${program} DESTINATION ${WORK}/altered)
  file(APPEND ${copy} "x")
  run_program(${copy} 1 "${self_check_line}\r?\n$" SAMPLE.VEL 4)
endforeach()

# The install's seal refuses a program that was altered after the build sealed it.
file(COPY ${prefix}/bin/veltab${EXE} DESTINATION ${WORK}/refused)
file(APPEND ${WORK}/altered/veltab${EXE} "x")
execute_process(COMMAND ${emulator} ${SEAL} ${WORK}/refused/veltab${EXE}
  --installed-from ${WORK}/altered/veltab${EXE}
  RESULT_VARIABLE code ERROR_QUIET)
file(SIZE ${WORK}/refused/veltab${EXE} refused_size)
if(code EQUAL 0 OR NOT refused_size EQUAL size_strip)
  fail("sealing from an altered program gave ${code} and ${refused_size} bytes")
endif()
file(REMOVE_RECURSE ${WORK})

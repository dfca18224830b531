# A strip that fails fails the install: the build's install script, run with a strip tool that
# exits non-zero and with one that does not exist, stops with an error instead of shipping the
# programs unstripped. (What a working strip gives is install_test's.)
# cmake -DBUILD=dir -DWORK=dir -P ...
file(REMOVE_RECURSE ${WORK})
foreach(tool false ${WORK}/no-such-strip)
  execute_process(COMMAND ${CMAKE_COMMAND} -DVEL_STRIP=${tool} -DCMAKE_INSTALL_DO_STRIP=1
    -DCMAKE_INSTALL_PREFIX=${WORK}/prefix -P ${BUILD}/cmake_install.cmake
    RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE errors)
  if(code EQUAL 0)
    message(FATAL_ERROR "the install with the strip tool ${tool} succeeded")
  endif()
  if(NOT errors MATCHES "cmake_install.cmake:[0-9]+ \\(execute_process\\)")
    message(FATAL_ERROR "the install with the strip tool ${tool} did not say the strip failed:\n${errors}")
  endif()
  file(REMOVE_RECURSE ${WORK}/prefix)
endforeach()
file(REMOVE_RECURSE ${WORK})

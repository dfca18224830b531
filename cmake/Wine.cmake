# The build's wine prefix, made once before anything runs a Windows program: the seal step,
# the test discovery and the tests all start wine in it.
add_custom_command(OUTPUT ${VEL_WINE_PREFIX}/system.reg
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot -i
  COMMENT "Making the wine prefix in ${VEL_WINE_PREFIX}"
  VERBATIM)
add_custom_target(vel_wine_prefix DEPENDS ${VEL_WINE_PREFIX}/system.reg)

# The tests share one wine server, started before the first and stopped after the last. It is
# started with its streams on /dev/null: the services the first wine program starts would
# otherwise hold that test's output open, and ctest would wait for them for ever. It stays 30 s
# after the last program, so a run of ctest that was cut short leaves nothing behind for long.
function(vel_wine_fixture)
  string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  string(REPLACE "${VEL_WINE}" "" environment "${emulator}")
  add_test(NAME wine_start COMMAND sh -c
    "${environment} wineserver -p30 </dev/null >/dev/null 2>&1; ${emulator} wineboot -i </dev/null >/dev/null 2>&1")
  add_test(NAME wine_stop COMMAND sh -c "${environment} wineserver -k; true")
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)
endfunction()

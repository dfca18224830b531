# The seal step: after linking, write the self-check's record into an executable with the seal
# tool (tools/).
add_subdirectory(${PROJECT_SOURCE_DIR}/tools)

function(vel_seal target)
  add_dependencies(${target} vel_seal)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${VEL_SEAL_TOOL} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

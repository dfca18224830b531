# The seal step: after linking, write the self-check's record into an executable with the seal
# tool (tools/). The tool goes to build/tools; the rules that make it stand apart from it, as a
# tool a custom command makes would otherwise bear its own target's name.
add_subdirectory(${PROJECT_SOURCE_DIR}/tools ${PROJECT_BINARY_DIR}/tools-build)

function(vel_seal target)
  add_dependencies(${target} vel_seal)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${VEL_SEAL_TOOL} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

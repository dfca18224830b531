# The seal step: after linking, append the self-check trailer to an executable.
add_executable(vel_seal ${CMAKE_CURRENT_LIST_DIR}/seal.cpp)
target_include_directories(vel_seal PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(vel_seal PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)

function(vel_seal target)
  add_dependencies(${target} vel_seal)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:vel_seal> $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

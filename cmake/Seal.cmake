# The seal step: after linking, append the self-check trailer to an executable.
# The sealing tool runs on the build machine: in a cross build through the emulator.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "A cross build runs its seal step through CMAKE_CROSSCOMPILING_EMULATOR; "
                      "set it in the toolchain file (as the toolchain files in cmake/ do).")
endif()
add_executable(vel_seal ${CMAKE_CURRENT_LIST_DIR}/seal.cpp)
target_include_directories(vel_seal PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(vel_seal PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)

function(vel_seal target)
  add_dependencies(${target} vel_seal)
  # The tool's target name, not its file: CMake puts the emulator in front of it.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND vel_seal $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

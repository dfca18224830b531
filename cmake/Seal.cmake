# The seal step: after linking, write the self-check's record into an executable.
# The sealing tool runs on the build machine: in a cross build through the emulator, or, where
# nothing here runs the target's programs (macOS), built for the build machine itself.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR AND NOT VEL_SEAL_HOST_CXX)
  message(FATAL_ERROR "A cross build runs its seal step through CMAKE_CROSSCOMPILING_EMULATOR, or "
                      "builds the seal tool with VEL_SEAL_HOST_CXX, the build machine's compiler; "
                      "set one in the toolchain file (as the toolchain files in cmake/ do).")
endif()
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(VEL_SEAL_TOOL ${PROJECT_BINARY_DIR}/tools/vel_seal)
  add_custom_command(OUTPUT ${VEL_SEAL_TOOL}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/tools
    COMMAND ${VEL_SEAL_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}
            ${CMAKE_CURRENT_LIST_DIR}/seal.cpp -o ${VEL_SEAL_TOOL}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/seal.cpp ${PROJECT_SOURCE_DIR}/common/seal.h
    COMMENT "Building the seal tool for the build machine"
    VERBATIM)
  add_custom_target(vel_seal DEPENDS ${VEL_SEAL_TOOL})
else()
  add_executable(vel_seal ${CMAKE_CURRENT_LIST_DIR}/seal.cpp)
  target_include_directories(vel_seal PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(vel_seal PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
  # The tool's target name, not its file: CMake puts the emulator in front of it.
  set(VEL_SEAL_TOOL vel_seal)
endif()

function(vel_seal target)
  add_dependencies(${target} vel_seal)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${VEL_SEAL_TOOL} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

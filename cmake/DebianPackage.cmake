# Run by CPack on its staging tree before it builds the package. For a .deb: the man pages and
# the changelog compressed as Debian has them (gzip -9, no name or time stored), the zsh
# completion where Debian's zsh looks for it, and, for programs linked statically on purpose,
# the note that tells lintian so.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
file(GLOB pages ${root}/${CPACK_VEL_MAN_DIR}/man1/*.1)
foreach(file IN LISTS pages ITEMS ${root}/${CPACK_VEL_DOC_DIR}/changelog)
  execute_process(COMMAND gzip -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
if(EXISTS ${root}/share/zsh/site-functions)
  file(RENAME ${root}/share/zsh/site-functions ${root}/share/zsh/vendor-completions)
endif()
if(CPACK_VEL_STATIC)
  set(overrides ${root}/share/lintian/overrides)
  file(MAKE_DIRECTORY ${overrides})
  file(WRITE ${overrides}/${CPACK_PACKAGE_NAME}
       "# Linked statically on purpose: with nothing to load before main, a run starts in half the time.\n"
       "${CPACK_PACKAGE_NAME}: statically-linked-binary [usr/bin/veltab]\n"
       "${CPACK_PACKAGE_NAME}: statically-linked-binary [usr/bin/veltally]\n")
endif()

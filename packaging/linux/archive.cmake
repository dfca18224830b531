# Run by CPack on its staging tree before it builds the package. For a .tar.gz: a README for
# the archive's users and the licence at its top, beside bin/ and share/.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
file(COPY ${CPACK_VEL_SOURCE_DIR}/LICENSE DESTINATION ${root})
# The README's commands name this archive and its folder.
file(READ ${CPACK_VEL_SOURCE_DIR}/packaging/linux/README.txt text)
string(REPLACE "veltab-VERSION-linux-ARCH" "${CPACK_PACKAGE_FILE_NAME}" text "${text}")
file(WRITE ${root}/README.txt "${text}")

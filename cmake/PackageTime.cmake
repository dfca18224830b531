# Read by cpack for each package it makes: without a SOURCE_DATE_EPOCH of the builder's, the
# files in the package carry the release's date rather than the time of the build.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_VEL_RELEASE_EPOCH})
endif()

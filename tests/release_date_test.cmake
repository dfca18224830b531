# The packages' default file time is the date of docs/changelog's newest entry, in seconds since
# 1970: leap days, the turn of a century and the entry's time zone all count. With a build, the
# package step itself: every file of its archive carries the builder's SOURCE_DATE_EPOCH when
# it sets one, else that date.
# cmake -DSOURCE=dir -DWORK=dir [-DBUILD=dir -DCPACK=cpack] -P ...
include(${SOURCE}/cmake/ReleaseDate.cmake)
file(REMOVE_RECURSE ${WORK})
set(cases
  "Thu, 01 Jan 1970 00:00:00 +0000=0"
  "Tue, 29 Feb 2000 23:59:59 +0100=951865199"
  "Wed, 09 Sep 2026 08:09:09 +0900=1788908949"
  "Sun, 20 Dec 2026 09:00:00 +0000=1797757200"
  "Mon, 01 Mar 2100 12:00:00 -0530=4107605400")
foreach(case IN LISTS cases)
  string(REPLACE "=" ";" case "${case}")
  list(GET case 0 date)
  list(GET case 1 expected)
  # An older entry below the newest one is not looked at.
  file(WRITE ${WORK}/changelog "veltab (1.1) unstable; urgency=medium\n\n  * Newer.\n\n -- A B <a@example.org>  ${date}\n\n"
       "veltab (1.0) unstable; urgency=medium\n\n  * Older.\n\n -- A B <a@example.org>  Fri, 01 Jan 2021 00:00:00 +0000\n")
  vel_changelog_epoch(${WORK}/changelog epoch)
  if(NOT epoch EQUAL expected)
    message(FATAL_ERROR "\"${date}\" gave ${epoch}, expected ${expected}")
  endif()
endforeach()

if(BUILD)
  vel_changelog_epoch(${SOURCE}/docs/changelog release)
  # A time of the builder's that is neither the release's date nor near the clock.
  foreach(builder "" 1234567890)
    if(builder)
      set(ENV{SOURCE_DATE_EPOCH} ${builder})
      set(expected ${builder})
    else()
      unset(ENV{SOURCE_DATE_EPOCH})
      set(expected ${release})
    endif()
    set(out ${WORK}/package-${builder})
    execute_process(COMMAND ${CPACK} -G TGZ --config ${BUILD}/CPackConfig.cmake -B ${out}
      RESULT_VARIABLE code OUTPUT_VARIABLE log ERROR_VARIABLE log)
    file(GLOB archive ${out}/*.tar.gz)
    if(NOT code EQUAL 0 OR NOT archive)
      message(FATAL_ERROR "cpack -G TGZ failed (${code}):\n${log}")
    endif()
    # What the archive holds, each as it unpacks (with its time).
    file(MAKE_DIRECTORY ${out}/unpacked)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archive} OUTPUT_VARIABLE files
      RESULT_VARIABLE listed)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archive} WORKING_DIRECTORY ${out}/unpacked
      RESULT_VARIABLE code)
    string(REGEX REPLACE "\n$" "" files "${files}")
    string(REPLACE "\n" ";" files "${files}")
    list(LENGTH files count)
    if(NOT listed EQUAL 0 OR NOT code EQUAL 0 OR count LESS 5)
      message(FATAL_ERROR "${archive}: not unpacked (${listed}, ${code}), or nearly empty: ${files}")
    endif()
    foreach(file IN LISTS files)
      file(TIMESTAMP ${out}/unpacked/${file} time "%s" UTC)
      if(NOT time EQUAL expected)
        message(FATAL_ERROR "with SOURCE_DATE_EPOCH \"${builder}\", ${file} in the package has the time ${time}, expected ${expected}")
      endif()
    endforeach()
  endforeach()
endif()
file(REMOVE_RECURSE ${WORK})

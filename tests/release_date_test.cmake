# The packages' default file time is the date of docs/changelog's newest entry, in seconds since
# 1970: leap days, the turn of a century and the entry's time zone all count.
# cmake -DSOURCE=dir -DWORK=dir -P ...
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
file(REMOVE_RECURSE ${WORK})

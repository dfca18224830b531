# Nothing built holds the path of the source tree or of the build directory (check sites, debug
# data, assertions name their files relative to them), so that two builds of one commit in two
# places give the same programs.
# cmake -DSOURCE=dir -DBUILD=dir -DPROGRAMS=file|file -P ...
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  foreach(place IN ITEMS ${SOURCE} ${BUILD})
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${place}")
    file(STRINGS ${program} found REGEX "${pattern}" LIMIT_COUNT 3)
    if(found)
      message(FATAL_ERROR "${program} holds the path ${place}: ${found}")
    endif()
  endforeach()
endforeach()

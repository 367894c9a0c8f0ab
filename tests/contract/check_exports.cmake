# Compares the dynamic symbols a library defines with the list in EXPECTED.
#   cmake -DNM=nm -DLIBRARY=lib.so -DEXPECTED=exports.txt -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only --format=posix "${LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(actual "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ")
    list(APPEND actual "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT actual)

file(STRINGS "${EXPECTED}" wanted REGEX "^[^#]")
list(TRANSFORM wanted STRIP)
list(FILTER wanted EXCLUDE REGEX "^$")
list(SORT wanted)

if(NOT actual STREQUAL wanted)
  set(extra ${actual})
  list(REMOVE_ITEM extra ${wanted})
  set(missing ${wanted})
  list(REMOVE_ITEM missing ${actual})
  message(FATAL_ERROR "${LIBRARY}: exported symbols differ from ${EXPECTED}\n"
                      "  unexpected: ${extra}\n  missing: ${missing}")
endif()
list(LENGTH actual n)
message(STATUS "${LIBRARY}: ${n} exports as listed")

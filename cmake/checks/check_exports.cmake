# Checks the dynamic symbols a shared object defines (nm -D --defined-only):
#   cmake -DNM=nm -DLIBRARY=<name>.so [-DEXPECTED=exports.txt]
#         [-DCONTRACT=plain|underscored|no-description|any] -P check_exports.cmake
# - EXPECTED: the defined dynamic symbols are exactly those the file lists;
# - CONTRACT: the contract's export style (contract_exports.cmake).
# karvona-check-so is the command for an author's library around this script.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/contract_exports.cmake")

execute_process(COMMAND ${NM} -D --defined-only --format=posix "${LIBRARY}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  string(STRIP "${err}" err)
  message(FATAL_ERROR "${LIBRARY}: not a shared library that ${NM} can read: ${err}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(actual "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ")
    list(APPEND actual "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(problems "")
macro(problem text)
  string(APPEND problems "\n  ${text}")
endmacro()
karvona_check_contract(actual "${CONTRACT}")
if(EXPECTED)
  karvona_compare_exports(actual "${EXPECTED}")
endif()
if(problems)
  message(FATAL_ERROR "${LIBRARY}:${problems}")
endif()
list(LENGTH actual n)
message(STATUS "${LIBRARY}: ${n} exports as listed")

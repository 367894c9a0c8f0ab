# cmake -DPYTHON=<python3> -DMODEL=<model.py> -DGOLDEN_DIR=<dir> -DOUT_DIR=<dir>
#       -DFILES=<a;b> -P check_golden.cmake
# Regenerates golden files with their reference model into OUT_DIR and fails
# when any of them differs from the committed copy in GOLDEN_DIR.
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
execute_process(COMMAND "${PYTHON}" "${MODEL}" "${OUT_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${MODEL} failed: ${status}")
endif()
set(differing "")
foreach(name IN LISTS FILES)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${GOLDEN_DIR}/${name}" "${OUT_DIR}/${name}"
                  RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    list(APPEND differing "${name}")
  endif()
endforeach()
if(differing)
  message(FATAL_ERROR "the reference model no longer writes the committed ${differing}: "
                      "compare ${GOLDEN_DIR} with ${OUT_DIR}")
endif()

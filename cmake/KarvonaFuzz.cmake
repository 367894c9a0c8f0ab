# karvona_add_fuzzer(<controller> [ENVIRONMENT <source>])
#
# A libFuzzer target fuzz_<controller> for a controller built in the same
# project: it loads the built plug-in through the loader and turns its input
# into lifecycle calls and Progress steps with any float values, waypoint
# counts from 0 past the window, windows that jump or shrink, time steps of 0
# and below, and arbitrary blocked bytes; each waypoint window is allocated to
# exactly the size the host guarantees, so AddressSanitizer reports any read
# beyond it. The fuzz target runs in a private temporary working directory.
# ENVIRONMENT names a source defining prepare_controller_environment()
# (controller_environment.h), which prepares settings or files before the
# plug-in is loaded; by default nothing is prepared. Needs clang, with the
# whole build compiled with -fsanitize=address,undefined,fuzzer-no-link and
# KARVONA_SANITIZE on (the fuzz preset). Run it as:
#   fuzz_<controller> -max_total_time=60 CORPUS_DIR
if(NOT DEFINED KARVONA_FUZZER_DIR)
  set(KARVONA_FUZZER_DIR "${CMAKE_CURRENT_LIST_DIR}/../fuzz")
endif()

function(karvona_add_fuzzer controller)
  cmake_parse_arguments(ARG "" "ENVIRONMENT" "" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "karvona_add_fuzzer(${controller}): libFuzzer needs clang "
                        "(configure with CMAKE_CXX_COMPILER=clang++, as the fuzz preset does)")
  endif()
  if(NOT TARGET ${controller})
    message(FATAL_ERROR "karvona_add_fuzzer(${controller}): no such controller target; "
                        "call karvona_add_controller(${controller} ...) first")
  endif()
  if(NOT ARG_ENVIRONMENT)
    set(ARG_ENVIRONMENT "${KARVONA_FUZZER_DIR}/default_environment.cpp")
  endif()
  add_executable(fuzz_${controller} "${KARVONA_FUZZER_DIR}/controller_fuzzer.cpp" "${ARG_ENVIRONMENT}")
  target_include_directories(fuzz_${controller} PRIVATE "${KARVONA_FUZZER_DIR}")
  target_link_libraries(fuzz_${controller} PRIVATE karvona::loader)
  target_compile_options(fuzz_${controller} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${controller} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(fuzz_${controller} PRIVATE
    KARVONA_FUZZ_PLUGIN="$<TARGET_FILE:${controller}>")
  add_dependencies(fuzz_${controller} ${controller})
endfunction()

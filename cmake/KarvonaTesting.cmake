# karvona_add_test(<name> SOURCES <files...> [PLUGINS <controllers...>] [LIBS <libs...>])
#
# A GoogleTest executable run through CTest, linked with the test support
# (karvona_test.h: load_fresh("<controller>") loads a private, freshly loaded
# copy of a built plug-in through the loader, as a host does; Course, step(),
# StdoutCapture, TempDir ...; karvona_race.h: race(track, plug-in, options)
# races it with karvona-race). PLUGINS are built before it. The same function
# serves the SDK's own tests and an author's project (find_package(Karvona)).
include(GoogleTest)

function(karvona_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PLUGINS;LIBS" ${ARGN})
  if(NOT KARVONA_PLUGIN_DIR)
    set(KARVONA_PLUGIN_DIR "${CMAKE_BINARY_DIR}/plugins")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE karvona::test_support GTest::gtest_main ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    KARVONA_TEST_PLUGIN_DIR="${KARVONA_PLUGIN_DIR}"
    KARVONA_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  # The host karvona::test::race() runs: this tree's, or the installed SDK's.
  if(TARGET karvona-race)
    target_compile_definitions(${name} PRIVATE KARVONA_TEST_RACE_PROGRAM="$<TARGET_FILE:karvona-race>")
    add_dependencies(${name} karvona-race)
  elseif(KARVONA_RACE_PROGRAM)
    target_compile_definitions(${name} PRIVATE KARVONA_TEST_RACE_PROGRAM="${KARVONA_RACE_PROGRAM}")
  endif()
  karvona_warnings(${name})
  foreach(plugin IN LISTS ARG_PLUGINS)
    if(TARGET ${plugin})
      add_dependencies(${name} ${plugin})
    endif()
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

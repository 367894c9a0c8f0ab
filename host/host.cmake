# The reference host: the karvona_host library and the karvona-race command.
find_package(nlohmann_json 3 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(PkgConfig REQUIRED)
# cairo draws --plot. Builds without it (the Windows cross build, the 32-bit
# Linux build) race as usual and report that they cannot draw.
pkg_check_modules(KARVONA_CAIRO IMPORTED_TARGET cairo)

# Built-in tracks, embedded into the library; the first is the default.
set(KARVONA_BUILTIN_TRACKS default oval technical classic-a classic-b)
set(_track_files "")
foreach(_track IN LISTS KARVONA_BUILTIN_TRACKS)
  list(APPEND _track_files "${PROJECT_SOURCE_DIR}/tracks/${_track}.json")
endforeach()
set(_tracks_cpp "${CMAKE_CURRENT_BINARY_DIR}/builtin_tracks.cpp")
add_custom_command(
  OUTPUT "${_tracks_cpp}"
  COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${_tracks_cpp}" "-DFILES=${_track_files}"
          -P "${CMAKE_CURRENT_SOURCE_DIR}/embed_tracks.cmake"
  DEPENDS ${_track_files} "${CMAKE_CURRENT_SOURCE_DIR}/embed_tracks.cmake"
  COMMENT "Embedding the built-in tracks"
  VERBATIM)

# The replay page: its own files (host/replay/) and the charting library
# (Debian's libjs-chart.js), embedded so that the page needs nothing else.
find_file(KARVONA_CHART_JS chart.min.js PATHS /usr/share/javascript/chart.js NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_file(KARVONA_CHART_JS_NOTICE copyright PATHS /usr/share/doc/libjs-chart.js NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KARVONA_CHART_JS OR NOT KARVONA_CHART_JS_NOTICE)
  message(FATAL_ERROR "Chart.js not found (Debian package libjs-chart.js): run ./scripts/install-deps")
endif()
set(_replay_dir "${CMAKE_CURRENT_SOURCE_DIR}/replay")
set(_replay_names kReplayHtml kReplayScript kReplayStyle kReplayIndexHtml kChartLibrary kChartLibraryNotice)
set(_replay_files "${_replay_dir}/replay.html" "${_replay_dir}/replay.js" "${_replay_dir}/replay.css"
    "${_replay_dir}/index.html" "${KARVONA_CHART_JS}" "${KARVONA_CHART_JS_NOTICE}")
set(_replay_cpp "${CMAKE_CURRENT_BINARY_DIR}/replay_assets.cpp")
add_custom_command(
  OUTPUT "${_replay_cpp}"
  COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${_replay_cpp}" "-DNAMES=${_replay_names}" "-DFILES=${_replay_files}"
          -P "${_replay_dir}/embed.cmake"
  DEPENDS ${_replay_files} "${_replay_dir}/embed.cmake"
  COMMENT "Embedding the replay page"
  VERBATIM)
# The page's files are long literals on purpose; GCC and Clang take them whole.
if(NOT MSVC)
  set_source_files_properties("${_replay_cpp}" PROPERTIES COMPILE_OPTIONS -Wno-overlength-strings)
endif()

add_library(karvona_host STATIC
  src/car.cpp
  src/course.cpp
  src/track.cpp
  src/track_road.cpp
  src/track_gates.cpp
  src/telemetry_format.cpp
  src/plan.cpp
  src/race.cpp
  src/drive.cpp
  src/car_result.cpp
  src/drive_record.cpp
  src/telemetry_rows.cpp
  src/supervisor.cpp
  src/batch.cpp
  src/report.cpp
  src/generator.cpp
  src/standings.cpp
  src/robustness.cpp
  src/display_text.cpp
  src/replay.cpp
  "${_tracks_cpp}"
  "${_replay_cpp}")
target_include_directories(karvona_host PUBLIC include PRIVATE src)
target_link_libraries(karvona_host PUBLIC karvona_host_input karvona::loader nlohmann_json::nlohmann_json)
if(KARVONA_CAIRO_FOUND)
  target_sources(karvona_host PRIVATE src/plot.cpp src/plot_png.cpp src/plot_svg.cpp src/robustness_plot.cpp)
  target_link_libraries(karvona_host PRIVATE PkgConfig::KARVONA_CAIRO)
else()
  message(STATUS "cairo not found: karvona-race is built without --plot")
  target_sources(karvona_host PRIVATE src/plot_unavailable.cpp)
endif()
# 1 when plot_races can draw (tests of the picture skip without it).
target_compile_definitions(karvona_host PUBLIC KARVONA_HOST_HAS_PLOT=$<BOOL:${KARVONA_CAIRO_FOUND}>)
if(WIN32)
  # Without fork the cars drive in the host's own process, their standard
  # output switched to each car's log in turn.
  target_sources(karvona_host PRIVATE src/stdout_router.cpp)
endif()
karvona_warnings(karvona_host)
# Generated courses must come out the same on every platform: no fused
# multiply-adds where the compiler could choose them.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_source_files_properties(src/generator.cpp PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
endif()
add_library(karvona::host ALIAS karvona_host)

add_executable(karvona-race src/cli/main.cpp src/cli/options.cpp src/cli/outputs.cpp src/cli/progress.cpp
                            src/cli/suggest.cpp src/cli/campaign.cpp)
target_link_libraries(karvona-race PRIVATE karvona_host CLI11::CLI11)
target_compile_definitions(karvona-race PRIVATE KARVONA_VERSION="${PROJECT_VERSION}")
karvona_warnings(karvona-race)
# `--all` races what the build put in build/plugins: build the controllers with it.
if(KARVONA_CONTROLLERS)
  add_dependencies(karvona-race ${KARVONA_CONTROLLERS})
endif()

// Shared pieces of the host tests: the recording plug-in and a small course.
#pragma once

#include <filesystem>
#include <string>

#include "karvona/host/race.h"
#include "karvona/host/track.h"

namespace karvona::test {

inline std::filesystem::path recorder_file() { return KARVONA_RECORDER; }

// A square of four waypoints (fewer than five: the readable tail has to wrap
// around the lap more than once), two laps.
inline const char* square_track_json() {
    return R"({"name": "square", "laps": 2, "road_width": 30, "pass_radius": 8,
               "start": {"x": -150, "y": -100, "heading": 0},
               "waypoints": [[100, -100], [100, 100], [-100, 100], [-100, -100]]})";
}

inline host::RaceSetup recorder_race(const std::filesystem::path& log_dir) {
    host::RaceSetup setup;
    setup.track = host::parse_track(square_track_json(), "square.json");
    setup.cars = {{recorder_file()}};
    setup.log_dir = log_dir;
    return setup;
}

}  // namespace karvona::test

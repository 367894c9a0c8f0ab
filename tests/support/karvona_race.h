// Races a plug-in with karvona-race, as a user does, and hands back how it
// drove: for tests such as "finishes every built-in track under 2 minutes".
#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace karvona::test {

// The karvona-race of this build, or of the installed SDK (karvona_add_test
// sets it); else $KARVONA_RACE, else karvona-race on PATH.
#if defined(KARVONA_TEST_RACE_PROGRAM)
#define KARVONA_TEST_RACE_PROGRAM_OR_NONE KARVONA_TEST_RACE_PROGRAM
#else
#define KARVONA_TEST_RACE_PROGRAM_OR_NONE ""
#endif

struct RaceOptions {
    int laps = 0;                                            // 0: the track's own
    double max_time = 0;                                     // seconds; 0: the host's automatic limit
    std::vector<std::pair<std::string, double>> parameters;  // --param NAME=VALUE
    std::filesystem::path car_file;                          // --car FILE
    std::vector<std::string> arguments;                      // any further karvona-race arguments
    std::filesystem::path program = KARVONA_TEST_RACE_PROGRAM_OR_NONE;
    double wall_timeout = 120;  // seconds the whole race may take
};

// One car's race, from karvona-race's JSON.
struct RaceOutcome {
    int exit_status = -1;  // karvona-race's: 0 raced, 1 usage error, 2 the car failed
    bool finished = false;
    double time = NAN;  // race time in seconds, NaN when it did not finish
    int waypoints_passed = 0, waypoints_total = 0;
    double top_speed = 0, mean_speed = 0;
    std::string controller;  // its display name
    std::string error;       // why its race ended early (a fault, a load error), else empty
    std::string printed;     // what its controller printed (its stdout.log)
    std::string messages;    // what karvona-race wrote to standard error
};

// Races `plugin` alone on `track` (a built-in track's name, a track file or
// gen:SEED:K) in a temporary folder. Throws std::runtime_error when
// karvona-race cannot be run or gives no result.
RaceOutcome race(const std::string& track, const std::filesystem::path& plugin, const RaceOptions& options = {});

// The names of karvona-race's built-in tracks (--list-tracks).
std::vector<std::string> builtin_tracks(const RaceOptions& options = {});

}  // namespace karvona::test

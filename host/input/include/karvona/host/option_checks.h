// The checks of karvona-race's numeric options, as plain functions: the
// command line runs them as validators, and a fuzz target calls them.
// Each returns the empty string when the text is acceptable, else the
// message for the user, which quotes the text as typed (control characters
// escaped, cut after 100 bytes) and gives the valid range.
#pragma once

#include <cstddef>
#include <string>

#include "karvona/host/track.h"

namespace karvona::host {

// The limits of a race, each under one name (laps: kMaxLaps, waypoints:
// kMaxRaceWaypoints, in track.h).
constexpr double kMinTimeStep = 1e-4, kMaxTimeStep = 1.0;
constexpr double kMaxRaceTime = 86400.0;  // one day of race time: --max-time, and the automatic limit's cap
constexpr double kMaxRaceSteps = 2e9;     // Progress calls in a race: the step count fits a 32-bit long
constexpr long kMaxJobs = 1024;

std::string check_laps(const std::string& text);      // a whole number from 1 to 1000
std::string check_dt(const std::string& text);        // seconds, from 0.0001 to 1
std::string check_max_time(const std::string& text);  // seconds, above 0 and at most 86400
std::string check_jobs(const std::string& text);      // a whole number from 1 to 1024
std::string check_timeout(const std::string& text);   // seconds, from 0 (no limit) to 86400
std::string check_seed(const std::string& text);      // a whole number from 0 to 2^64 - 1

// A race's limits together, for a race on a track with `waypoints_per_lap`
// waypoints and `track_laps` laps of its own (laps 0: the track's; max_time
// 0: automatic): a time step above 0, a time limit of at least one step and
// at most kMaxRaceSteps of them, at most kMaxRaceWaypoints waypoints. The
// one check of them: the command runs it on every track before any race,
// and plan_race on every race it plans.
std::string check_race(double dt, double max_time, int laps, std::size_t waypoints_per_lap, int track_laps);

// `text` quoted for a message: control characters and bytes that are not
// ASCII as \xNN, at most 100 bytes of it.
std::string quoted_input(const std::string& text);

}  // namespace karvona::host

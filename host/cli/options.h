// The command line of karvona-race, parsed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "campaign.h"
#include "karvona/host/plan.h"

namespace karvona::host::cli {

// A usage or file error: nothing raced, exit status 1.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::vector<std::string> plugins;
    std::vector<std::string> tracks;
    std::uint64_t generate = 0;
    std::uint64_t seed = 1;
    std::string shard;
    std::string worst_dir = "worst-courses";
    int worst_count = 10;
    std::string car_file;
    int laps = 0;
    double dt = kDefaultTimeStep;
    double max_time = 0.0;
    std::string telemetry_dir;
    std::string plot_file;
    std::string color_by;
    std::string plot_marks;
    std::string replay_file;
    std::string json_file;
    bool json = false;
    bool list_tracks = false;
    bool all = false;
    bool with_samples = false;
    std::vector<std::string> params;  // NAME=VALUE, LABEL.NAME=VALUE
    std::vector<std::string> sweeps;  // NAME=FROM:TO:STEP, NAME=V1,V2,...
    bool tournament = false;
    unsigned jobs = 0;
    std::string plugin_dir;
    std::string log_dir = "race-logs";
    std::string show_track;
    bool show_car = false;
    bool no_progress = false;
    bool fail_on_dnf = false;
    bool strict = false;
    Supervision supervision;

    // Set when the command line asked only for help or the version: the text to print.
    std::string print_only;
    // `karvona-race merge ...`: combine the JSON of a sharded run.
    bool merge = false;
    MergeOptions merge_options;
};

// Parses the command line. Throws UsageError for anything it cannot use,
// with a "did you mean" for a mistyped option.
Options parse_options(int argc, char** argv);

}  // namespace karvona::host::cli

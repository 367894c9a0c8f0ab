// Tournaments and campaigns for karvona-race: which courses a tournament
// races (built-in, track files, folders, generated), the share of them a
// shard runs, the report of the results (standings, robustness, worst
// courses, JSON), and merging the JSON of shards into the report of one run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvona/host/race.h"
#include "karvona/host/track.h"

namespace karvona::host::cli {

// A built-in track's name, a track file, or gen:SEED:K.
host::Track resolve_track(const std::string& arg);
// The text of that track as a track file (what --show-track prints).
std::string track_text(const std::string& arg);

// A campaign of generated courses: courses 1..count of seed, after the
// tracks given (`given`: their names, which are never taken for generated
// courses' names).
struct Generation {
    std::uint64_t seed = 1, count = 0;
    std::vector<std::string> given;
};

// Part K (from 1) of N: the courses [(K-1)*T/N, K*T/N) of T.
struct Shard {
    std::uint64_t index = 1, count = 1;
    std::uint64_t first = 0, end = 0, courses = 0;  // filled by tournament_tracks
};
Shard parse_shard(const std::string& text);

// The courses of a tournament: every --track (a folder gives its *.json
// files in name order), then the generated courses; the built-in tracks when
// neither is given. Names that repeat get -2, -3... so that races, logs and
// standings keep them apart. With a shard, only its part of them (and only
// its generated courses are made).
// Fills generation.given.
std::vector<host::Track> tournament_tracks(const std::vector<std::string>& args, Generation& generation,
                                           Shard* shard = nullptr);

// What a tournament's report shows besides the races.
struct TournamentInfo {
    std::optional<Generation> generation;  // a campaign of generated courses: with the robustness report
    std::optional<Shard> shard;            // a part of a run
    std::string worst_dir;                 // where the worst courses are saved (campaigns)
    std::string plot_file;                 // the robustness picture (campaigns)
    std::string program = "karvona-race";  // in the commands that race a car again (quoted for a shell)
    std::size_t worst_listed = 10;         // worst courses listed (the JSON holds them all)
    // A part's settings of the whole run (plug-ins, given tracks, laps, dt,
    // time limit, car), written into its shard header so that merge can
    // check every part against the run it claims (JSON text).
    std::string run;
};

// The JSON document: races, standings, and for a campaign its seed and the
// robustness report; a shard's part also says which part it is.
// Written into `target` ("-": standard output) one race at a time.
void write_tournament_json(const std::string& target, const std::vector<host::RaceResult>& results,
                           const TournamentInfo& info);
// The tables, and for a campaign the robustness report with the worst
// courses saved as track files, each with the command that races it again.
std::string tournament_report(const std::vector<host::RaceResult>& results, const TournamentInfo& info);

// karvona-race merge FILE...: the JSON of every part of one run, into the
// report and the JSON of that run.
struct MergeOptions {
    std::string program = "karvona-race";  // this program, for the commands of the report
    std::vector<std::string> files;
    std::string json_file;  // "-": standard output, instead of the tables
    bool json = false;
    std::string worst_dir = "worst-courses";
    std::string plot_file;
};
int merge(const MergeOptions& options);

}  // namespace karvona::host::cli

// The report of a tournament or a campaign: results folded in one at a
// time as they end (standings, robustness, what the report says of the
// cars), the tables and the worst courses as text, and the JSON beside the
// races. Nothing here writes a file: the command saves what it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvona/host/race.h"
#include "karvona/host/robustness.h"
#include "karvona/host/standings.h"
#include "karvona/host/tournament.h"

namespace karvona::host {

// What a tournament's report shows besides the races.
struct TournamentInfo {
    std::optional<Generation> generation;  // a campaign of generated courses: with the robustness report
    std::optional<Shard> shard;            // a part of a run
    std::string worst_dir;                 // where the worst courses are saved (campaigns)
    std::string program = "karvona-race";  // in the commands that race a car again (quoted for a shell)
    std::size_t worst_listed = 10;         // worst courses listed (the JSON holds them all)
    // A part's settings of the whole run (plug-ins, given tracks, laps, dt,
    // time limit, car), written into its shard header so that merge can
    // check every part against the run it claims (JSON text).
    std::string run;
};

// Everything the report and the JSON take from the results.
struct TournamentSummary {
    Standings standings;
    RobustnessReport robustness;  // campaigns: in order of first appearance, as the JSON lists it
    RobustnessReport ranked;      // the same in rank order, as the table and the picture show it
    std::size_t plugins = 0;
    // Per label, the arguments that race that car again: its file as the run
    // named it, the label when it is not the file's own name, its parameters.
    std::map<std::string, std::string> car_arguments;
    std::string failures;  // failure_lines of every race
    bool any_failed = false;
    bool any_not_finished = false;
};

// Folds the races of a tournament in as they end; the races of one course
// come one after another (as a batch runs them).
class TournamentTally {
public:
    explicit TournamentTally(bool robustness) : robustness_(robustness) {}
    void add(const RaceResult& race);
    TournamentSummary finish();

private:
    void close_course();

    bool robustness_;
    std::string course_;                  // the course whose races are coming in
    std::vector<CarResult> course_cars_;  // its cars so far, without their traces
    StandingsTally standings_;
    RobustnessTally robustness_tally_;
    TournamentSummary summary_;
};

// A campaign's worst course, saved as a track file: `text` is the track
// file to write to `file`, or empty when the course is a track of the
// user's (then `file` says so).
struct WorstCourseFile {
    std::string track, file, text;
};
// The worst courses of every controller, each once.
std::vector<WorstCourseFile> worst_course_files(const RobustnessReport& report, const Generation& generation,
                                                const std::string& dir);

// The tables, and for a campaign the robustness report with its worst
// courses, each with the command that races it again on `files` (as saved:
// a file that could not be saved reads "<not saved: FILE>").
std::string tournament_report(const TournamentSummary& summary, const TournamentInfo& info,
                              const std::vector<WorstCourseFile>& files);

// The JSON beside the races: standings, and for a campaign its seed and the
// robustness report; a shard's part also says which part it is.
nlohmann::ordered_json tournament_json(const TournamentSummary& summary, const TournamentInfo& info);

}  // namespace karvona::host

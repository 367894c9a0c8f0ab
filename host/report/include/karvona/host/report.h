// Results as text tables and JSON.
#pragma once

#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvona/host/race.h"

namespace karvona::host {

// A race as JSON; with `trace` the cars' paths are included (for passing
// results between processes; the --json output leaves them out).
nlohmann::ordered_json race_to_json(const RaceResult& race, bool trace = false);
RaceResult race_from_json(const nlohmann::json& doc);
// A JSON document as text, indented by 2, with a final line end. Names and
// paths may hold any bytes: each byte that is not valid UTF-8 is written as
// U+FFFD, so the output is always valid JSON.
std::string json_text(const nlohmann::ordered_json& doc);
// Writes {"races": [...], then the members of `rest`}, exactly as json_text
// writes that document, one race at a time as they are added: a campaign's
// results never stand in memory as one JSON document.
class ResultsJsonWriter {
public:
    explicit ResultsJsonWriter(std::ostream& out) : out_(out) {}
    void add(const RaceResult& race);
    void finish(const nlohmann::ordered_json& rest);

private:
    std::ostream& out_;
    std::size_t races_ = 0;
};
void write_results_json(std::ostream& out, const std::vector<RaceResult>& races, const nlohmann::ordered_json& rest);

// One line per car, every race's cars ranked together: finished cars by race
// time, then the others by waypoints passed. Meant for races on one track.
std::string results_table(const std::vector<RaceResult>& races);
// What a car's result must say besides its figures: "wrecked at step 812
// (0:27.07)", "steer not finite from step 301 (0:10.03) for 1,819 steps".
std::vector<std::string> result_notes(const CarResult& car, double dt);

// The order of the results table: a result before none, finished before
// not, then by race time, then by waypoints passed, then by label.
bool ranks_before(const CarResult& a, const CarResult& b);

// The best lap and the best time of each sector over all the races' cars
// (NaN where none was completed).
struct BestTimes {
    double lap = std::nan("");
    std::array<double, 3> sectors{std::nan(""), std::nan(""), std::nan("")};
};
BestTimes best_times(const std::vector<RaceResult>& races);

// "error: <label> on <track>: <reason>", one line per car that failed (a car
// that failed counts as not finished in the standings).
std::string failure_lines(const std::vector<RaceResult>& races);

// "1:23.45" for 83.45 s.
std::string format_time(double seconds);

}  // namespace karvona::host

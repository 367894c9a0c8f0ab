// Championship standings: every race of a batch scored by finishing order,
// the controllers ranked on their points. See host/README.md ("Tournaments").
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvona/host/race.h"

namespace karvona::host {

// Points for 1st to 10th place; nothing below 10th and nothing for a DNF.
const std::vector<int>& race_points();

struct Standing {
    int rank = 0;  // 1 = first; controllers tied on every count share a rank
    std::string label, controller;
    int points = 0, wins = 0, finishes = 0, races = 0;
    // Clean driving: the races it drove without an impact on the road's edge,
    // and over all its races the impacts and the damage.
    int clean_races = 0;
    long impacts = 0;
    double damage = 0.0;
    // Mean over the races it finished of its time over the race's best time;
    // NaN when it finished none.
    double mean_time_ratio = 0.0;
    std::vector<int> places;  // per race (in race order): place, 0 for a DNF or a race it was not in
    std::vector<int> points_per_race;
    std::vector<double> times;  // per race: race time, NaN when it did not finish
};

struct Standings {
    std::vector<std::string> races;  // the races (tracks), in order of first appearance
    std::vector<Standing> table;     // in rank order
};

// The cars of each track (every RaceResult on it together), the tracks in
// order of first appearance.
struct TrackCars {
    std::string track;
    std::vector<const CarResult*> cars;
};
std::vector<TrackCars> cars_by_track(const std::vector<RaceResult>& races);

// Scores races one at a time, as they end: what the standings need of each
// (places, points, times) and nothing else of the results.
class StandingsTally {
public:
    // One race: every car that drove on `track`. Each track once.
    void add_race(const std::string& track, const std::vector<const CarResult*>& cars);
    Standings finish() const;

private:
    std::vector<std::string> races_;
    std::vector<Standing> standings_;  // in order of first appearance
    std::vector<double> ratio_sums_;   // per standing: its time over the best, summed over its finishes
};

// Scores every race (the cars of every RaceResult on one track together):
// finished cars are placed by race time, and cars on exactly the same time
// share the place (the next place is skipped) and each scores its points.
// Ranked by points, then wins, then the most 2nd places, 3rd places and so
// on to 10th, then finishes, then the lower mean time ratio; controllers
// level on all of these share the rank and are listed by label.
Standings compute_standings(const std::vector<RaceResult>& races);

// The table: rank, points, clean races, wins, finishes, time over best, and per race the
// time and the points scored when there are at most `race_columns` races.
std::string standings_table(const Standings& standings, std::size_t race_columns = 8);
nlohmann::ordered_json standings_to_json(const Standings& standings);

}  // namespace karvona::host

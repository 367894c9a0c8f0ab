/*
 * Scores races into a championship table, one row per car label, and writes it as text or JSON.
 * add_race places the cars of a race, hands out points by place and adds them to running totals;
 * finish works out the mean time ratios, sorts by a key of tie-breaks and assigns ranks. Every row
 * carries one slot per race, in the order of the race list, and both writers index by that.
 * cars_by_track groups the cars of many races beforehand, pointing into the results rather than
 * copying them.
 */
#include "karvona/host/standings.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "karvona/host/number_text.h"
#include "karvona/host/report.h"
#include "report/text_table.h"

namespace karvona::host {

using nlohmann::ordered_json;

// Index 0 is the first place. The length also sets how deep ranking_key counts places, so a longer
// list changes the tie-breaks as well as the points.
const std::vector<int>& race_points() {
    static const std::vector<int> points{25, 18, 15, 12, 10, 8, 6, 4, 2, 1};
    return points;
}

namespace {

// Points at a car of the caller, so it must not outlive the cars passed to place_cars.
struct Entry {
    const CarResult* car;
    int place;  // 0: did not finish
};

// The cars of one race with their places: by race time, equal times sharing a place.
std::vector<Entry> place_cars(const std::vector<const CarResult*>& cars) {
    std::vector<const CarResult*> finished;
    for (const CarResult* c : cars)
        if (c->finished) finished.push_back(c);
    std::stable_sort(finished.begin(), finished.end(),
                     [](const CarResult* a, const CarResult* b) { return a->race_time < b->race_time; });
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < finished.size(); ++i) {
        // A tie takes the place before it and the next car skips ahead: times 80, 80, 90 give
        // places 1, 1, 3. Only exactly equal times count as level.
        const bool level = i > 0 && finished[i]->race_time == finished[i - 1]->race_time;
        entries.push_back({finished[i], level ? entries.back().place : static_cast<int>(i) + 1});
    }
    // Non-finishers come last, so the first entry has place 1 exactly when somebody finished;
    // add_race reads the best time on that basis.
    for (const CarResult* c : cars)
        if (!c->finished) entries.push_back({c, 0});
    return entries;
}

// Counts the ranking compares, in order; equal keys share a rank.
std::vector<double> ranking_key(const Standing& s) {
    // Keys are compared from left to right with the smaller one ahead, so counts where more is
    // better are negated. First places are already covered by wins, hence the counts below start
    // at 2.
    std::vector<double> key{-double(s.points), -double(s.wins)};
    std::vector<int> count(race_points().size() + 1, 0);
    // Leaves out 0, a race without a finish, and places beyond the points list, which would index
    // past the end of count.
    for (int place : s.places)
        if (place >= 2 && place <= static_cast<int>(race_points().size())) ++count[static_cast<std::size_t>(place)];
    for (std::size_t place = 2; place < count.size(); ++place) key.push_back(-double(count[place]));
    key.push_back(-double(s.finishes));
    // NAN is not equal even to itself, so it would upset the sort and keep two level rows from
    // sharing a rank. INFINITY puts a row without a finish behind.
    key.push_back(std::isnan(s.mean_time_ratio) ? INFINITY : s.mean_time_ratio);
    return key;
}

}  // namespace

// Returns tracks in order of first appearance; the map only finds their index. The result points
// into races, which must stay alive and unmoved while it is used.
std::vector<TrackCars> cars_by_track(const std::vector<RaceResult>& races) {
    std::vector<TrackCars> tracks;
    std::map<std::string, std::size_t> index;
    for (const RaceResult& race : races) {
        // If the track is known, emplace changes nothing and returns the old entry, so "at" gives
        // the right index in both cases.
        const auto [at, added] = index.emplace(race.track, tracks.size());
        if (added) tracks.push_back({race.track, {}});
        for (const CarResult& c : race.cars) tracks[at->second].cars.push_back(&c);
    }
    return tracks;
}

// Keeps two rules that finish and the writers depend on: places, points_per_race and times of
// every row have one slot per race so far, and ratio_sums_ runs parallel to standings_.
void StandingsTally::add_race(const std::string& track, const std::vector<const CarResult*>& cars) {
    const std::size_t r = races_.size();
    races_.push_back(track);
    const std::vector<Entry> entries = place_cars(cars);
    // The 0.0 for a race without finishers is never divided by, since non-finishers leave the loop
    // earlier.
    const double best = !entries.empty() && entries.front().place == 1 ? entries.front().car->race_time : 0.0;
    for (const Entry& e : entries) {
        auto it = std::find_if(standings_.begin(), standings_.end(),
                               [&](const Standing& s) { return s.label == e.car->label; });
        if (it == standings_.end()) {
            Standing s;
            s.label = e.car->label;
            // A label first seen in the third race (r = 2) gets two blank slots for the earlier
            // races; the third is added below.
            s.places.assign(r, 0);
            s.points_per_race.assign(r, 0);
            s.times.assign(r, NAN);
            standings_.push_back(std::move(s));
            ratio_sums_.push_back(0.0);
            it = standings_.end() - 1;
        }
        Standing& s = *it;
        if (s.controller.empty()) s.controller = e.car->controller;
        // Its slot of this race (a label met twice in one race shares it).
        if (s.places.size() == r) {
            s.places.push_back(0);
            s.points_per_race.push_back(0);
            s.times.push_back(NAN);
        }
        ++s.races;
        s.clean_races += e.car->wall.impacts == 0;
        s.impacts += e.car->wall.impacts;
        s.damage += e.car->wall.damage;
        // A DNF still counts in races, impacts and damage, but earns no points or finish, and its
        // slot stays at 0 and NAN.
        if (e.place == 0) continue;
        const int points = e.place <= static_cast<int>(race_points().size())
                               ? race_points()[static_cast<std::size_t>(e.place - 1)]
                               : 0;
        // When a label has two finishers in one race, the later entry overwrites the slot while
        // the totals add up both.
        s.places[r] = e.place;
        s.times[r] = e.car->race_time;
        s.points_per_race[r] = points;
        s.points += points;
        s.wins += e.place == 1;
        ++s.finishes;
        // The sum is kept instead of a mean so that finish can divide once by the number of
        // finishes.
        ratio_sums_[static_cast<std::size_t>(it - standings_.begin())] += e.car->race_time / best;
    }
    // Rows with no car in this race get a blank slot too, so that index r means the same race in
    // every row.
    for (Standing& s : standings_) {
        if (s.places.size() > r) continue;  // in this race
        s.places.push_back(0);
        s.points_per_race.push_back(0);
        s.times.push_back(NAN);
    }
}

Standings StandingsTally::finish() const {
    Standings out;
    out.races = races_;
    out.table = standings_;
    for (std::size_t i = 0; i < out.table.size(); ++i) {
        Standing& s = out.table[i];
        // Must come before the sort: ratio_sums_[i] matches row i only in the original order, and
        // the ranking key reads this mean.
        s.mean_time_ratio = s.finishes > 0 ? ratio_sums_[i] / s.finishes : NAN;
    }
    // The label settles the order of level rows so that the output is repeatable, but it does not
    // separate their ranks.
    std::stable_sort(out.table.begin(), out.table.end(), [](const Standing& a, const Standing& b) {
        const std::vector<double> ka = ranking_key(a), kb = ranking_key(b);
        return ka != kb ? ka < kb : a.label < b.label;
    });
    // After the sort, equal keys are neighbours, so comparing with the row before is enough. If
    // the second and third rows are level, the ranks run 1, 2, 2, 4.
    for (std::size_t i = 0; i < out.table.size(); ++i)
        out.table[i].rank = i > 0 && ranking_key(out.table[i]) == ranking_key(out.table[i - 1])
                                ? out.table[i - 1].rank
                                : static_cast<int>(i) + 1;
    return out;
}

Standings compute_standings(const std::vector<RaceResult>& races) {
    StandingsTally tally;
    for (const TrackCars& t : cars_by_track(races)) tally.add_race(t.track, t.cars);
    return tally.finish();
}

namespace {

std::string clean_text(const Standing& s) {
    return s.races > 0 ? fixed(100.0 * s.clean_races / s.races, 0) + "%" : "-";
}

}  // namespace

std::string standings_table(const Standings& standings, std::size_t race_columns) {
    // With more races than race_columns, all the per-race columns are dropped, not just the
    // surplus.
    const bool per_race = standings.races.size() <= race_columns;
    std::vector<std::string> header{"#", "Plug-in", "Controller", "Points", "Clean", "Wins", "Finished", "Time/best"};
    if (per_race) header.insert(header.end(), standings.races.begin(), standings.races.end());
    Table table(header);
    for (const Standing& s : standings.table) {
        std::vector<std::string> row{std::to_string(s.rank),
                                     s.label,
                                     shorten(s.controller, 28),
                                     std::to_string(s.points),
                                     clean_text(s),
                                     std::to_string(s.wins),
                                     std::to_string(s.finishes) + "/" + std::to_string(s.races),
                                     ratio_text(s.mean_time_ratio)};
        if (per_race)
            for (std::size_t r = 0; r < standings.races.size(); ++r)
                row.push_back(s.places[r] == 0
                                  ? "DNF"
                                  : format_time(s.times[r]) + " (" + std::to_string(s.points_per_race[r]) + ")");
        table.add(row);
    }
    std::vector<bool> right(header.size(), true);
    // Only the two text columns, "Plug-in" and "Controller", are not right-aligned; sizing by the
    // header covers the race columns too.
    right[1] = right[2] = false;
    std::string text = table.render(right);
    text += "Points per race by place: ";
    // Built from the points list itself, so the legend follows any change to it.
    for (std::size_t i = 0; i < race_points().size(); ++i) text += (i ? "-" : "") + std::to_string(race_points()[i]);
    text +=
        " (none for a DNF); ties: wins, then places, finishes, time/best (the mean of its time over the "
        "race's best time, over the races it finished). Clean: its races without an impact on the road's edge.\n";
    return text;
}

// The arrays places, points_per_race and times of a row run parallel to "races" at the top.
ordered_json standings_to_json(const Standings& standings) {
    ordered_json doc;
    doc["points"] = race_points();
    doc["races"] = standings.races;
    doc["table"] = ordered_json::array();
    for (const Standing& s : standings.table) {
        ordered_json row;
        row["rank"] = s.rank;
        row["label"] = s.label;
        row["controller"] = s.controller;
        row["points"] = s.points;
        row["wins"] = s.wins;
        row["finishes"] = s.finishes;
        row["races"] = s.races;
        row["clean_races"] = s.clean_races;
        row["impacts"] = s.impacts;
        row["damage"] = s.damage;
        row["mean_time_ratio"] = number_or_null(s.mean_time_ratio);
        row["places"] = s.places;
        row["points_per_race"] = s.points_per_race;
        row["times"] = ordered_json::array();
        // Converted one by one because a race without a finish holds NAN here, while the integer
        // arrays can be written whole.
        for (double t : s.times) row["times"].push_back(number_or_null(t));
        doc["table"].push_back(row);
    }
    return doc;
}

}  // namespace karvona::host

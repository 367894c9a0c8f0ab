// Points, ranking and the robustness report on scripted result tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <sstream>

#include "karvona/host/report.h"
#include "karvona/host/robustness.h"
#include "karvona/host/standings.h"

namespace karvona::test {
namespace {

constexpr double DNF = -1.0;

struct Entry {
    const char* label;
    double time;  // DNF: did not finish
    int waypoints = 10;
    double blocked_at_end = 0.0;
    const char* error = "";
};

// One race per car, as a tournament runs them.
void add_race(std::vector<host::RaceResult>& races, const std::string& track, const std::vector<Entry>& runs) {
    for (const Entry& r : runs) {
        host::RaceResult race;
        race.track = track;
        host::CarResult car;
        car.label = r.label;
        car.controller = std::string("the ") + r.label;
        car.finished = r.time != DNF;
        car.race_time = car.finished ? r.time : 0.0;
        car.waypoints_total = 10;
        car.waypoints_passed = car.finished ? 10 : r.waypoints;
        car.blocked_at_end = r.blocked_at_end;
        car.error = r.error;
        race.cars.push_back(car);
        races.push_back(race);
    }
}

const host::Standing& row(const host::Standings& s, const std::string& label) {
    for (const host::Standing& r : s.table)
        if (r.label == label) return r;
    throw std::runtime_error("no " + label);
}

std::vector<std::string> order(const host::Standings& s) {
    std::vector<std::string> labels;
    for (const host::Standing& r : s.table) labels.push_back(r.label);
    return labels;
}

TEST(Standings, PointsByPlaceTiedTimesShareAPlaceAndFullTiesShareARank) {
    std::vector<host::RaceResult> races;
    add_race(races, "A", {{"x", 10.0}, {"y", 11.0}, {"z", 11.0}, {"w", DNF}});  // y and z share 2nd
    add_race(races, "B", {{"y", 20.0}, {"x", 22.0}, {"z", DNF}, {"w", 25.0}});
    add_race(races, "C", {{"z", 30.0}, {"w", 36.0}, {"x", DNF}, {"y", DNF}});
    const host::Standings s = host::compute_standings(races);
    EXPECT_EQ(s.races, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(row(s, "y").points_per_race, (std::vector<int>{18, 25, 0}));
    EXPECT_EQ(row(s, "z").places, (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(row(s, "w").places, (std::vector<int>{0, 3, 2}));  // the place after a tie is skipped only there
    // x, y and z: 43 points, one win, one 2nd place, two finishes, 1.05 of the best: one rank, by label.
    for (const char* label : {"x", "y", "z"}) {
        EXPECT_EQ(row(s, label).points, 43) << label;
        EXPECT_EQ(row(s, label).wins, 1) << label;
        EXPECT_EQ(row(s, label).finishes, 2) << label;
        EXPECT_DOUBLE_EQ(row(s, label).mean_time_ratio, 1.05) << label;
        EXPECT_EQ(row(s, label).rank, 1) << label;
    }
    EXPECT_EQ(order(s), (std::vector<std::string>{"x", "y", "z", "w"}));
    EXPECT_EQ(row(s, "w").points, 33);
    EXPECT_EQ(row(s, "w").rank, 4);
    EXPECT_DOUBLE_EQ(row(s, "w").mean_time_ratio, (25.0 / 20 + 36.0 / 30) / 2);

    const nlohmann::ordered_json doc = host::standings_to_json(s);
    EXPECT_EQ(doc["points"], (std::vector<int>{25, 18, 15, 12, 10, 8, 6, 4, 2, 1}));
    EXPECT_EQ(doc["table"][3]["label"], "w");
    EXPECT_EQ(doc["table"][3]["times"][0], nullptr);
    const std::string table = host::standings_table(s);
    EXPECT_NE(table.find("0:10.00 (25)"), std::string::npos) << table;
    EXPECT_NE(table.find("DNF"), std::string::npos) << table;
}

TEST(Standings, LevelOnPointsAndWinsTheBetterPlacesThenFinishesThenTimeDecide) {
    auto fillers = [](int from, int count) {
        static const char* names[] = {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11"};
        std::vector<Entry> runs;
        for (int i = 0; i < count; ++i) runs.push_back({names[i], 100.0 + from + i});
        return runs;
    };
    std::vector<host::RaceResult> races;
    // p: 2nd and 8th (18 + 4), q: 4th and 5th (12 + 10): the 2nd place puts p first.
    std::vector<Entry> r1 = {{"r", 1.0},  {"p", 2.0},  {"f1", 3.0}, {"q", 4.0},
                             {"f2", 5.0}, {"f3", 6.0}, {"f4", 7.0}, {"f5", 8.0}};
    std::vector<Entry> r2 = {{"r", 1.0}, {"f1", 2.0}, {"f2", 3.0}, {"f3", 4.0},
                             {"q", 5.0}, {"f4", 6.0}, {"f5", 7.0}, {"p", 8.0}};
    add_race(races, "R1", r1);
    add_race(races, "R2", r2);
    // Eleven finishers and two DNFs: "a" 11th scores nothing but finished,
    // which puts it before "b"; "c" and "d" are 11th in a race each, "d"
    // nearer its race's best.
    std::vector<Entry> r3 = fillers(0, 10), r4 = fillers(0, 10);
    r3.push_back({"a", 200.0});
    r3.push_back({"b", DNF});
    r3.push_back({"c", 300.0});
    r4.push_back({"d", 120.0});
    add_race(races, "R3", r3);
    add_race(races, "R4", r4);
    const host::Standings s = host::compute_standings(races);
    auto before = [&](const std::string& first, const std::string& second) {
        const std::vector<std::string> o = order(s);
        return std::find(o.begin(), o.end(), first) < std::find(o.begin(), o.end(), second);
    };
    EXPECT_EQ(row(s, "p").points, 22);
    EXPECT_EQ(row(s, "q").points, 22);
    EXPECT_TRUE(before("p", "q"));
    EXPECT_LT(row(s, "p").rank, row(s, "q").rank);
    EXPECT_EQ(row(s, "a").points, 0);
    EXPECT_EQ(row(s, "a").places[2], 11);
    EXPECT_TRUE(before("a", "b"));  // a finished, b did not
    EXPECT_TRUE(before("d", "c"));  // 1.2 of the best against 3.0
    EXPECT_DOUBLE_EQ(row(s, "c").mean_time_ratio, 3.0);
    EXPECT_TRUE(std::isnan(row(s, "b").mean_time_ratio));
    EXPECT_EQ(s.table.back().label, "b");
}

TEST(Robustness, SharesCausesPercentilesAndWorstCourses) {
    std::vector<host::RaceResult> races;
    // "f" sets the best time of c1 to c4 (100 s).
    add_race(races, "c1", {{"a", 100.0}, {"b", 100.0}, {"f", 100.0}});
    add_race(races, "c2", {{"a", 120.0}, {"b", DNF, 7}, {"f", 100.0}});                              // time limit
    add_race(races, "c3", {{"a", 150.0}, {"b", DNF, 3, 12.0}, {"f", 100.0}});                        // blocked for ever
    add_race(races, "c4", {{"a", 100.0}, {"b", DNF, 5, 0.0, "SIGSEGV in Progress"}, {"f", 100.0}});  // fault
    add_race(races, "c5", {{"a", DNF, 9, 4.0}, {"b", 80.0}, {"f", 100.0}});  // blocked only briefly: time limit
    const host::RobustnessReport r = host::robustness_report(races, 3);
    EXPECT_EQ(r.courses, 5);
    ASSERT_EQ(r.controllers.size(), 3u);
    const host::ControllerRobustness& a = r.controllers[0];
    EXPECT_EQ(a.finished, 4);
    EXPECT_EQ(a.time_limit, 1);
    EXPECT_EQ(a.blocked, 0);
    // ratios 1.0 (c1), 1.2 (c2), 1.5 (c3), 1.0 (c4): median 1.0 (nearest rank 2 of 4), 90% 1.5
    EXPECT_DOUBLE_EQ(a.median_ratio, 1.0);
    EXPECT_DOUBLE_EQ(a.p90_ratio, 1.5);
    ASSERT_EQ(a.worst.size(), 3u);
    EXPECT_EQ(a.worst[0].track, "c5");
    EXPECT_EQ(a.worst[1].track, "c3");
    EXPECT_EQ(a.worst[2].track, "c2");
    const host::ControllerRobustness& b = r.controllers[1];
    EXPECT_EQ(b.finished, 2);
    EXPECT_EQ(b.time_limit, 1);
    EXPECT_EQ(b.blocked, 1);
    EXPECT_EQ(b.fault, 1);
    EXPECT_EQ(b.worst[0].track, "c3");  // fewest waypoints first
    EXPECT_EQ(b.worst[0].cause, host::DnfCause::Blocked);
    EXPECT_EQ(b.worst[1].track, "c4");
    EXPECT_EQ(b.worst[1].cause, host::DnfCause::Fault);

    const nlohmann::ordered_json doc = host::robustness_to_json(r);
    EXPECT_EQ(doc["controllers"][1]["dnf"]["blocked"], 1);
    EXPECT_EQ(doc["controllers"][1]["worst"][0]["cause"], "blocked");
    const std::string table = host::robustness_table(r);
    EXPECT_NE(table.find("80.0%"), std::string::npos) << table;
    EXPECT_NE(table.find("40.0%"), std::string::npos) << table;
    EXPECT_DOUBLE_EQ(r.controllers[2].p90_ratio, 1.25);  // f: 80 s was the best of c5
    EXPECT_NE(table.find("c3 (blocked, 3/10)"), std::string::npos) << table;
}

// A campaign's JSON is written one race at a time; it must be the text of
// the whole document, byte for byte.
TEST(Report, ResultsWrittenRaceByRaceAreTheDocumentsText) {
    std::vector<host::RaceResult> races;
    add_race(races, "A", {{"x", 10.0}, {"bad\xff\xfe name", DNF, 3, 12.5, "crashed: signal 11"}});
    add_race(races, "B", {{"x", 20.0}});
    races[1].cars[0].lap_times = {20.0};
    const nlohmann::ordered_json rest = {{"standings", host::standings_to_json(host::compute_standings(races))},
                                         {"robustness", host::robustness_to_json(host::robustness_report(races))},
                                         {"empty", nlohmann::ordered_json::array()},
                                         {"n", 3}};
    for (const std::vector<host::RaceResult>& set : {races, std::vector<host::RaceResult>{}}) {
        nlohmann::ordered_json whole;
        whole["races"] = nlohmann::ordered_json::array();
        for (const host::RaceResult& r : set) whole["races"].push_back(host::race_to_json(r));
        for (const auto& item : rest.items()) whole[item.key()] = item.value();
        std::ostringstream streamed;
        host::write_results_json(streamed, set, rest);
        EXPECT_EQ(streamed.str(), host::json_text(whole));
    }
}

}  // namespace
}  // namespace karvona::test

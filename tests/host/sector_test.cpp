// Sector times, the distance along the course and the telemetry columns
// that carry them.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "host_fixtures.h"
#include "karvona/host/course.h"
#include "karvona/host/race.h"
#include "karvona/host/report.h"
#include "karvona_test.h"

namespace karvona::test {
namespace {

// A square of side 200 with a waypoint every 50 units, its last one at the
// start's corner: 16 waypoints, 800 units per lap.
std::string square_of_16() {
    std::ostringstream w;
    const int corners[5][2] = {{-100, -100}, {100, -100}, {100, 100}, {-100, 100}, {-100, -100}};
    bool first = true;
    for (int side = 0; side < 4; ++side)
        for (int k = 1; k <= 4; ++k) {
            const double x = corners[side][0] + (corners[side + 1][0] - corners[side][0]) * k / 4.0;
            const double y = corners[side][1] + (corners[side + 1][1] - corners[side][1]) * k / 4.0;
            w << (first ? "" : ", ") << "[" << x << ", " << y << "]";
            first = false;
        }
    return R"({"name": "sq16", "laps": 2, "road_width": 30, "pass_radius": 8,
               "start": {"x": -110, "y": -100, "heading": 0}, "waypoints": [)" +
           w.str() + "]}";
}

TEST(Course, SectorsEndAtTheWaypointsNearestAThirdAndTwoThirdsOfTheLap) {
    struct Case {
        const char* what;
        std::string track;
        std::vector<int> ends;
    };
    const Case cases[] = {
        // 266.7 lies between waypoints 4 (250 from the lap line) and 5 (300);
        // 533.3 between 9 (500) and 10 (550).
        {"evenly spaced", square_of_16(), {4, 10, 15}},
        {"three waypoints: one each",
         R"({"start": {"x": -5, "y": 1}, "waypoints": [[0, 0], [100, 0], [50, 80]]})",
         {0, 1, 2}},
        // Legs 10, 10, 280, 300 from the lap line (lap 600): a third is 200,
        // nearest waypoint 1 (20); two thirds 400, nearest waypoint 2 (300).
        {"one long leg",
         R"({"start": {"x": -5, "y": 1}, "waypoints": [[10, 0], [20, 0], [300, 0], [0, 0]]})",
         {1, 2, 3}},
        {"two waypoints: no sectors", R"({"start": {"x": -5, "y": 1}, "waypoints": [[0, 0], [100, 0]]})", {}},
    };
    for (const Case& c : cases) {
        const host::Course course(host::parse_track(c.track, "t.json"), 2);
        EXPECT_EQ(course.sector_ends(), c.ends) << c.what;
    }
    const host::Course course(host::parse_track(square_of_16(), "t.json"), 2);
    // Race waypoint 16 + 4 is lap 2's waypoint 4.
    EXPECT_EQ(course.sector_ending_at(20), 0);
    EXPECT_EQ(course.sector_ending_at(26), 1);
    EXPECT_EQ(course.sector_ending_at(31), 2);
    EXPECT_EQ(course.sector_ending_at(5), -1);
}

TEST(Course, DistanceIsMeasuredAlongTheLegTowardTheCurrentWaypoint) {
    // Start 60 before waypoint 0 (-50, -100); waypoints 50 apart.
    const host::Course course(host::parse_track(square_of_16(), "t.json"), 2);
    EXPECT_DOUBLE_EQ(course.distance_at(0, -110, -100), 0.0);
    EXPECT_DOUBLE_EQ(course.distance_at(0, -105, -90), 5.0);    // off the line: projected
    EXPECT_DOUBLE_EQ(course.distance_at(1, -30, -100), 80.0);   // 60 + 20 along the leg to waypoint 1
    EXPECT_DOUBLE_EQ(course.distance_at(1, -200, -100), 60.0);  // behind the leg: held at its start
    EXPECT_DOUBLE_EQ(course.distance_at(1, 100, -100), 110.0);  // beyond it: held at its end
    EXPECT_DOUBLE_EQ(course.distance_at(17, -10, -95), 900.0);  // second lap: 60 + 800 + 40
}

// Race time at which each race waypoint was passed, read back from the rows:
// the first row showing a later current waypoint, the race time at the end.
std::vector<double> pass_times(const host::CarResult& car) {
    std::vector<double> times;
    for (const host::TelemetryRow& row : car.trace)
        while (static_cast<int>(times.size()) < row.waypoint) times.push_back(row.t);
    if (car.finished) times.push_back(car.race_time);
    return times;
}

TEST(Race, SectorTimesAreTheTimesBetweenTheirWaypointPasses) {
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path());
    setup.track = host::parse_track(square_of_16(), "sq16.json");
    setup.keep_trace = true;
    const host::RaceResult r = host::run_race(setup);
    const host::CarResult& car = r.cars.at(0);
    ASSERT_TRUE(car.finished);
    EXPECT_EQ(r.sector_ends, (std::vector<int>{4, 10, 15}));

    const std::vector<double> passed = pass_times(car);
    ASSERT_EQ(passed.size(), 32u);
    const std::vector<std::vector<double>> expected{
        {passed[4], passed[10] - passed[4], passed[15] - passed[10]},
        {passed[20] - passed[15], passed[26] - passed[20], passed[31] - passed[26]}};
    EXPECT_EQ(car.sector_times, expected);
    ASSERT_EQ(car.lap_times.size(), 2u);
    for (std::size_t lap = 0; lap < 2; ++lap)
        EXPECT_NEAR(car.sector_times[lap][0] + car.sector_times[lap][1] + car.sector_times[lap][2], car.lap_times[lap],
                    1e-9);
}

TEST(Race, AnUnfinishedLapKeepsTheSectorsItCompleted) {
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path());
    setup.track = host::parse_track(square_of_16(), "sq16.json");
    setup.keep_trace = true;
    setup.max_time = 12.0;  // past waypoint 4, short of waypoint 10
    const host::RaceResult r = host::run_race(setup);
    const host::CarResult& car = r.cars.at(0);
    ASSERT_FALSE(car.finished);
    ASSERT_GE(car.waypoints_passed, 5);
    ASSERT_LT(car.waypoints_passed, 11);
    ASSERT_EQ(car.sector_times.size(), 1u);
    EXPECT_EQ(car.sector_times[0], (std::vector<double>{pass_times(car)[4]}));
}

TEST(Report, BestLapAndSectorsAreMarkedInTheTableAndTheJson) {
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path());
    setup.track = host::parse_track(square_of_16(), "sq16.json");
    const host::RaceResult r = host::run_race(setup);
    const host::CarResult& car = r.cars.at(0);
    ASSERT_EQ(car.sector_times.size(), 2u);
    const host::BestTimes best = host::best_times({r});
    EXPECT_EQ(best.lap, std::min(car.lap_times[0], car.lap_times[1]));
    for (std::size_t s = 0; s < 3; ++s)
        EXPECT_EQ(best.sectors[s], std::min(car.sector_times[0][s], car.sector_times[1][s])) << s;

    const std::string table = host::results_table({r});
    EXPECT_NE(table.find(host::format_time(best.lap) + "*"), std::string::npos) << table;
    EXPECT_NE(table.find(host::format_time(best.sectors[0]) + "* " + host::format_time(best.sectors[1]) + "* " +
                         host::format_time(best.sectors[2]) + "*"),
              std::string::npos)
        << table;

    const auto doc = host::race_to_json(r);
    EXPECT_EQ(doc["sector_ends"].get<std::vector<int>>(), (std::vector<int>{4, 10, 15}));
    EXPECT_EQ(doc["best"]["lap_time"].get<double>(), best.lap);
    EXPECT_EQ(doc["best"]["sector_times"][2].get<double>(), best.sectors[2]);
    EXPECT_EQ(doc["cars"][0]["sector_times"][1][0].get<double>(), car.sector_times[1][0]);
}

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, sep);) cells.push_back(cell);
    return cells;
}

TEST(Race, TelemetryColumnsHoldWallContactSlipAndDistanceOfTheSameRows) {
    // Driven straight on at the road's end: the car meets the barrier.
    ScopedEnv mode("KARVONA_RECORDER_MODE", "straight");
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path() / "logs");
    setup.track = host::parse_track(R"({"name": "end", "road_width": 20, "start": {"x": -100, "y": 0, "heading": 10},
        "waypoints": [[100, 0], [100, 200], [-100, 200]]})",
                                    "end.json");
    setup.telemetry_dir = logs.path() / "telemetry";
    setup.keep_trace = true;
    setup.max_time = 12.0;
    const host::RaceResult r = host::run_race(setup);
    const host::CarResult& car = r.cars.at(0);
    std::stringstream csv(read_file(car.telemetry_file));
    std::string line;
    std::getline(csv, line);
    const std::vector<std::string> header = split(line, ',');
    ASSERT_EQ(header.size(), 14u);
    EXPECT_EQ(header[10], "wall_contact");
    EXPECT_EQ(header[11], "slip");
    EXPECT_EQ(header[12], "distance");
    EXPECT_EQ(header[13], "impact");

    const host::TrackRoad road(setup.track);
    const host::Course course(setup.track, 1);
    std::size_t i = 0, at_wall = 0, slipping = 0;
    for (; std::getline(csv, line); ++i) {
        ASSERT_LT(i, car.trace.size());
        const host::TelemetryRow& row = car.trace[i];
        const std::vector<std::string> cells = split(line, ',');
        ASSERT_EQ(cells.size(), 14u) << line;
        EXPECT_EQ(std::stoi(cells[10]), row.wall_contact ? 1 : 0) << line;
        EXPECT_NEAR(std::stod(cells[13]), row.impact, 0.0005) << line;
        if (!row.wall_contact) {
            EXPECT_EQ(row.impact, 0.0) << line;
        }
        EXPECT_NEAR(std::stod(cells[11]), row.slip, 0.0005) << line;
        EXPECT_NEAR(std::stod(cells[12]), row.distance, 0.0005) << line;
        EXPECT_NEAR(row.distance, course.distance_at(row.waypoint, row.x, row.y), 1e-9);
        EXPECT_LE(std::fabs(row.slip), 30.0 + 1e-9);  // the car's largest slip
        if (row.wall_contact) {
            ++at_wall;
            // the barrier holds the car at the road's edge
            EXPECT_NEAR(road.distance_to_centre(row.x, row.y), setup.track.road_width / 2, 0.01) << line;
        }
        if (std::fabs(row.slip) > 1.0) ++slipping;
    }
    EXPECT_EQ(i, car.trace.size());
    EXPECT_GT(at_wall, 10u);
    EXPECT_GT(slipping, 0u);  // the barrier parts the motion from the nose while the car slides along it
    // Heading 10 degrees off the first leg: the distance grows as the car drives on.
    EXPECT_GT(car.trace[60].distance, car.trace[30].distance + 10.0);
}

}  // namespace
}  // namespace karvona::test

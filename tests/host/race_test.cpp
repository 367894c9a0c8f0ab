// Races and batches: deterministic results, time limits, plug-in errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "host_fixtures.h"
#include "karvona/host/batch.h"
#include "karvona/host/race.h"
#include "karvona/host/report.h"
#include "karvona/host/standings.h"
#include "karvona_test.h"

namespace karvona::test {
namespace {

// Races the recording plug-in, alone or in batches, and checks the results, error texts and files
// that come back. The tests build a setup with recorder_race under a temporary folder, change a
// few fields and pass it to run_race or run_batch. Whole results are compared as JSON text with
// the trace included, so a difference that the serialiser writes out fails the test. The plug-in
// reads KARVONA_RECORDER_MODE in Init, so a ScopedEnv must be alive when the race it is meant for
// starts.
std::string as_json(const host::RaceResult& r) { return host::race_to_json(r, true).dump(); }

TEST(Race, SameSetupSameResultBitForBit) {
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path());
    setup.keep_trace = true;
    const std::string first = as_json(host::run_race(setup));
    const std::string second = as_json(host::run_race(setup));
    EXPECT_EQ(first, second);
    // Equal texts would prove little if the trace were left out of both, so its key must be there.
    EXPECT_NE(first.find("\"trace\""), std::string::npos);
}

TEST(Race, BatchResultsDoNotDependOnTheNumberOfJobs) {
    TempDir logs;
    std::vector<host::RaceSetup> setups;
    for (const char* name : {"default", "oval", "technical"}) {
        // Each race gets its own log folder: the same plug-in drives in all three, so a shared one
        // would give their cars the same folder.
        host::RaceSetup setup = recorder_race(logs.path() / name);
        setup.track = *host::find_builtin_track(name);
        setup.keep_trace = true;
        setups.push_back(setup);
    }
    // One job is the reference. With three jobs the races can overlap, yet neither the order nor
    // the content of the results may change.
    const auto one = host::run_batch(setups, 1);
    const auto three = host::run_batch(setups, 3);
    ASSERT_EQ(one.size(), setups.size());
    for (std::size_t i = 0; i < setups.size(); ++i) {
        EXPECT_EQ(one[i].track, setups[i].track.name);
        // Two races failing in the same way would also compare equal, so a failure is ruled out
        // first.
        EXPECT_TRUE(one[i].cars[0].error.empty()) << one[i].cars[0].error;
        EXPECT_EQ(as_json(one[i]), as_json(three[i])) << setups[i].track.name;
        // each result carries the plan it was raced to: its track, its car's folder
        ASSERT_NE(three[i].plan, nullptr);
        EXPECT_EQ(three[i].plan->track.name, setups[i].track.name);
        EXPECT_EQ(three[i].plan->track.lap_length(), setups[i].track.lap_length());
        EXPECT_EQ(three[i].plan->cars.at(0).folder, host::car_folder(setups[i].log_dir, three[i].cars[0].label));
        // a child process computes exactly what this process computes
        EXPECT_EQ(as_json(one[i]), as_json(host::run_race(setups[i]))) << setups[i].track.name;
    }
}

TEST(Race, ABatchPlansEachRaceAsItComesToItAFewRacesAhead) {
    TempDir logs;
    constexpr std::size_t kRaces = 48;
    std::atomic<std::size_t> planned{0}, handed{0};
    std::size_t most_ahead = 0;  // of the results handed over; read once the batch is over
    const host::RaceSource source{kRaces, kRaces, [&] {
                                      // Taken before planned goes up: with planned at 5 and handed
                                      // at 2 the lead is 3. A race is handed over only after it
                                      // was planned, so the unsigned difference cannot wrap.
                                      most_ahead = std::max(most_ahead, planned - handed);
                                      // The old value of planned names the log folder, so race 7
                                      // logs under "7", which the result callback checks against
                                      // its race number.
                                      return host::plan_race(recorder_race(logs.path() / std::to_string(planned++)));
                                  }};
    host::BatchOptions options;
    options.jobs = 1;
    host::run_batch(source, options, {}, [&](std::size_t race, host::RaceResult&& result) {
        // handed still holds the count of earlier results here, so it equals race only if the
        // results come in order and without gaps.
        EXPECT_EQ(race, handed.load());
        EXPECT_EQ(result.plan->cars.at(0).folder.parent_path(), logs.path() / std::to_string(race));
        EXPECT_TRUE(result.cars.at(0).error.empty()) << result.cars.at(0).error;
        ++handed;
    });
    EXPECT_EQ(handed.load(), kRaces);
    // the plans come a few races before their results, never all at the start
    EXPECT_LT(most_ahead, kRaces / 4);
}

TEST(Race, ARaceThatCannotBePlannedEndsTheBatchAfterTheRacesBeforeIt) {
    TempDir logs;
    constexpr std::size_t kBad = 3;
    std::size_t planned = 0;
    const host::RaceSource source{8, 8, [&] {
                                      // planned grows only past this check, so the first three
                                      // calls plan races 0, 1 and 2 and the fourth throws.
                                      if (planned == kBad) throw std::invalid_argument("no plan for this race");
                                      return host::plan_race(recorder_race(logs.path() / std::to_string(planned++)));
                                  }};
    std::vector<std::size_t> handed;
    try {
        host::run_batch(source, host::BatchOptions{}, {},
                        [&](std::size_t race, host::RaceResult&&) { handed.push_back(race); });
        ADD_FAILURE() << "the batch went on without the race's plan";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "no plan for this race");
    }
    // The three planned races must have been handed over, in order, by the time the exception
    // leaves run_batch.
    EXPECT_EQ(handed, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(Race, AControllerThatCrashesTakesOnlyItsOwnRaceDown) {
    TempDir logs;
    std::vector<host::RaceSetup> setups{recorder_race(logs.path() / "a"), recorder_race(logs.path() / "b")};
    std::vector<host::RaceResult> results;
    {
        // The inner block ends the mode before the second batch, whose controller would otherwise
        // abort as well.
        ScopedEnv mode("KARVONA_RECORDER_MODE", "crash");
        results = host::run_batch({setups[0]}, 1);
    }
    results.push_back(host::run_batch({setups[1]}, 1).front());
    ASSERT_EQ(results[0].cars.size(), 1u);
    // In crash mode the plug-in aborts on its tenth Progress call. A step lasts 1/30 s, so step 10
    // falls at 0.333 s, shown as 0:00.33.
    EXPECT_EQ(results[0].cars[0].error, "aborted in Progress at step 10 (0:00.33)");
    EXPECT_FALSE(results[0].cars[0].finished);
    EXPECT_TRUE(results[1].cars[0].error.empty());
    EXPECT_TRUE(results[1].cars[0].finished);
}

TEST(Race, StopsAtTheTimeLimit) {
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path());
    setup.max_time = 15.0;
    const host::RaceResult r = host::run_race(setup);
    EXPECT_FALSE(r.cars[0].finished);
    // 15 s at 30 steps per second.
    EXPECT_EQ(r.cars[0].steps, 450);
    EXPECT_DOUBLE_EQ(r.duration, 15.0);
    EXPECT_GT(r.cars[0].waypoints_passed, 0);
    EXPECT_LT(r.cars[0].waypoints_passed, r.cars[0].waypoints_total);
    // The automatic limit leaves an average of 5 units/s, plus 30 s.
    EXPECT_DOUBLE_EQ(host::automatic_time_limit(setup.track, 2),
                     30.0 + (setup.track.approach_length() + 2 * setup.track.lap_length()) / 5.0);
}

TEST(Race, ACarRunningWideOfAWaypointPassesItsGate) {
    ScopedEnv mode("KARVONA_RECORDER_MODE", "straight");
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path());
    // The car drives along y = 0; the first two waypoints lie 12 to either
    // side, beyond the pass radius but on the road.
    setup.track = host::parse_track(R"({"road_width": 30, "pass_radius": 8, "start": {"x": -100, "y": 0, "heading": 0},
        "waypoints": [[0, 12], [100, -12], [200, 12], [100, 200]]})",
                                    "wide.json");
    setup.max_time = 10.0;
    // (The road's end then throws the car about; what matters is the first two.)
    EXPECT_GE(host::run_race(setup).cars[0].waypoints_passed, 2);
}

TEST(Race, APluginThatCannotLoadIsReportedAndTheOthersRace) {
    TempDir logs;
    write_file(logs.path() / "text.so", "not a library");
    host::RaceSetup setup = recorder_race(logs.path() / "race");
    // The working plug-in comes last, so it races only if the three failures before it do not stop
    // the run. Results keep the order of this list, failed cars included.
    setup.cars = {{logs.path() / "missing.so"}, {KARVONA_NOT_CONTROLLER}, {logs.path() / "text.so"}, {recorder_file()}};
    const host::RaceResult r = host::run_race(setup);
    ASSERT_EQ(r.cars.size(), 4u);
    EXPECT_NE(r.cars[0].error.find((logs.path() / "missing.so").string() + ": no such file"), std::string::npos)
        << r.cars[0].error;
    // Named by the file asked for (not the private copy), with the missing export.
    const std::string not_controller = std::string(KARVONA_NOT_CONTROLLER);
    // rfind from position 0 can match only at the start, so the message has to begin with the
    // path.
    EXPECT_EQ(r.cars[1].error.rfind(not_controller + ": not a controller plug-in: missing export", 0), 0u)
        << r.cars[1].error;
    EXPECT_NE(r.cars[2].error.find((logs.path() / "text.so").string() + ": cannot load"), std::string::npos)
        << r.cars[2].error;
    EXPECT_TRUE(r.cars[3].error.empty());
    EXPECT_TRUE(r.cars[3].finished);
}

TEST(Race, TelemetryHasOneRowPerStep) {
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path() / "logs");
    setup.telemetry_dir = logs.path() / "telemetry";
    const host::RaceResult r = host::run_race(setup);
    const std::string csv = read_file(r.cars[0].telemetry_file);
    EXPECT_EQ(
        csv.rfind("t,x,y,heading,speed,torque,steer,brakes,blocked,waypoint,wall_contact,slip,distance,impact\n", 0),
        0u);
    // The header adds one line and the last row must end in a newline too: 450 steps would give
    // 451.
    EXPECT_EQ(static_cast<long>(std::count(csv.begin(), csv.end(), '\n')), r.cars[0].steps + 1);
    EXPECT_EQ(r.cars[0].telemetry_file, (logs.path() / "telemetry" / "square_host_recorder.csv").string());
}

TEST(Report, JsonRoundTripsAndTablesShowEveryCar) {
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path());
    setup.cars = {{recorder_file()}, {recorder_file()}};
    setup.keep_trace = true;
    const host::RaceResult r = host::run_race(setup);
    // Both sides go through the same serialiser, so a field that it writes but race_from_json
    // loses shows up as a difference.
    EXPECT_EQ(as_json(host::race_from_json(host::race_to_json(r, true))), as_json(r));
    const std::string table = host::results_table({r});
    EXPECT_NE(table.find("host_recorder-2"), std::string::npos);
    EXPECT_NE(table.find("finished"), std::string::npos);
    EXPECT_NE(table.find(host::format_time(r.cars[0].race_time)), std::string::npos);
    // 83.456 s is 1 min 23.456 s, rounded to hundredths.
    EXPECT_EQ(host::format_time(83.456), "1:23.46");
    const std::string tournament = host::standings_table(host::compute_standings({r}));
    EXPECT_NE(tournament.find("square"), std::string::npos);
}

}  // namespace
}  // namespace karvona::test

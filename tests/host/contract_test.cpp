// The host keeps the plug-in contract: call order, the waypoint window, the
// values presented in the output floats, clamping, and one copy per car.
#include <gtest/gtest.h>

#include <cmath>

#include "host_fixtures.h"
#include "karvona/host/race.h"
#include "karvona_test.h"
#include "recorder_log.h"

namespace karvona::test {
namespace {

using host::RaceResult;
using host::RaceSetup;

TEST(HostContract, CallsInitOnceResetPerRaceProgressPerStepCleanupLast) {
    TempDir logs;
    RaceSetup setup = recorder_race(logs.path());
    const RaceResult result = host::run_race(setup);
    ASSERT_EQ(result.cars.size(), 1u);
    const host::CarResult& car = result.cars[0];
    ASSERT_TRUE(car.error.empty()) << car.error;
    EXPECT_TRUE(car.finished);
    EXPECT_EQ(car.controller, "recorder");

    const auto calls = parse_recorder_log(read_file(car.log_file));
    // A run of Progress calls is folded into one entry. A Progress that came back after some other
    // call would add a second entry and fail the comparison, so the fold hides the number of steps
    // but not a wrong order.
    std::vector<std::string> lifecycle;
    for (const RecordedCall& c : calls)
        if (c.name != "Progress" || lifecycle.empty() || lifecycle.back() != "Progress") lifecycle.push_back(c.name);
    const std::vector<std::string> expected{"GetDescription",      "Init",     "Reset",
                                            "GetTuningParameters", "Progress", "Cleanup"};
    EXPECT_EQ(lifecycle, expected);
    // Gives back the number that the fold dropped: one Progress call for every step the host
    // counted.
    EXPECT_EQ(static_cast<long>(progress_calls(calls).size()), car.steps);
}

// A car whose telemetry file cannot be created does not race: the host,
// which writes that file after the drive, finds out before the car starts.
TEST(HostContract, ACarWhoseTelemetryFileCannotBeCreatedDoesNotRace) {
    TempDir logs;
    // Telemetry gets a folder of its own, so the obstacle placed in it cannot affect the log
    // folder, which is checked at the end.
    TempDir telemetry;
    RaceSetup setup = recorder_race(logs.path());
    setup.telemetry_dir = telemetry.path();
    // A folder where the car's telemetry file would go.
    std::filesystem::create_directory(telemetry.path() / "square_host_recorder.csv");
    const RaceResult result = host::run_race(setup);
    ASSERT_EQ(result.cars.size(), 1u);
    const host::CarResult& car = result.cars[0];
    // rfind(text, 0) == 0 means "starts with". The reason after the last colon comes from the
    // system and is left out of the comparison.
    EXPECT_EQ(car.error.rfind(
                  (telemetry.path() / "square_host_recorder.csv").string() + ": cannot create telemetry file: ", 0),
              0u)
        << car.error;
    EXPECT_FALSE(car.finished);
    // No log means that the car was stopped before its controller ran, not after a drive whose
    // telemetry was then lost.
    EXPECT_FALSE(std::filesystem::exists(logs.path() / "host_recorder" / "stdout.log"));
}

TEST(HostContract, APluginWithoutDescriptionIsNamedByItsFile) {
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path());
    // Replaces the recorder that recorder_race put in the setup, so this is the only car.
    setup.cars = {{KARVONA_RECORDER_ANONYMOUS}};
    const RaceResult result = host::run_race(setup);
    const host::CarResult& car = result.cars[0];
    ASSERT_TRUE(car.error.empty()) << car.error;
    EXPECT_EQ(car.controller, "host_recorder_anonymous");
    EXPECT_TRUE(car.finished);
    const auto calls = parse_recorder_log(read_file(car.log_file));
    // front() on an empty vector is undefined, so an empty log has to end the test here.
    ASSERT_FALSE(calls.empty());
    // The other recorder's log opens with GetDescription; this one has no such call to log, so
    // Init comes first.
    EXPECT_EQ(calls.front().name, "Init");
}

TEST(HostContract, TuningRecordStartsFromTheCarDefaults) {
    TempDir logs;
    RaceSetup setup = recorder_race(logs.path());
    // 0.7, 0.45 and the 0.25 that the recorder writes are all different, so each result shows
    // where it came from.
    setup.car.torque_balance = 0.7;
    setup.car.brake_balance = 0.45;
    const RaceResult result = host::run_race(setup);
    // The record presented holds the car's defaults; the recorder writes only
    // the torque balance, so the brake balance stays the car's.
    EXPECT_FLOAT_EQ(result.cars[0].torque_balance, 0.25f);
    EXPECT_FLOAT_EQ(result.cars[0].brake_balance, 0.45f);
    // The log holds the values after they were narrowed to float: 0.7 becomes 0.699999988 and 0.45
    // becomes 0.449999988 at nine digits.
    EXPECT_NE(read_file(result.cars[0].log_file).find("GetTuningParameters 0.699999988 0.449999988"),
              std::string::npos);
}

TEST(HostContract, EveryStepGetsAFreshContextTimeAndBrakesAtZero) {
    TempDir logs;
    const RaceResult result = host::run_race(recorder_race(logs.path()));
    const auto steps = progress_calls(parse_recorder_log(read_file(result.cars[0].log_file)));
    // Keeps the loop below from passing because there was little or nothing to check.
    ASSERT_GT(steps.size(), 100u);
    const float dt = static_cast<float>(host::kDefaultTimeStep);
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const RecordedProgress& s = steps[k];
        SCOPED_TRACE("step " + std::to_string(k));
        EXPECT_EQ(s.dt, dt);
        // t is the end of the step, so the first call sees one time step, not 0. The product is
        // formed in double and rounded once; a float sum of steps would drift away from it and
        // fail this exact comparison.
        EXPECT_EQ(s.t, static_cast<float>((k + 1) * host::kDefaultTimeStep));
        // The OR is zero only when all three are zero.
        EXPECT_EQ(s.reserved[0] | s.reserved[1] | s.reserved[2], 0);
        // Unlike torque and steer below, the brakes do not carry over: a controller that wants to
        // keep braking has to write them in every step.
        EXPECT_EQ(s.brakes_in, 0.0f);
        EXPECT_GE(s.n, 1);
        if (k == 0) {
            EXPECT_EQ(s.torque_in, 0.0f);
            EXPECT_EQ(s.steer_in, 0.0f);
        } else {
            // torque and steer keep what the controller wrote the step before
            EXPECT_EQ(s.torque_in, steps[k - 1].torque_out);
            EXPECT_EQ(s.steer_in, steps[k - 1].steer_out);
        }
    }
}

TEST(HostContract, WindowMovesByExactlyOneAndContinuesIntoTheNextLap) {
    TempDir logs;
    RaceSetup setup = recorder_race(logs.path());
    // A reference into `setup`, which therefore has to outlive the loop below.
    const auto& course = setup.track.waypoints;
    const int per_lap = static_cast<int>(course.size());
    const RaceResult result = host::run_race(setup);
    // A car that stopped early would not get down to n = 1, and the counts at the end would be
    // meaningless.
    ASSERT_TRUE(result.cars[0].finished);
    const auto steps = progress_calls(parse_recorder_log(read_file(result.cars[0].log_file)));
    const int total = per_lap * result.laps;
    EXPECT_EQ(steps.front().n, total);
    int moves = 0;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const RecordedProgress& s = steps[k];
        SCOPED_TRACE("step " + std::to_string(k));
        // Entry i is the race's waypoint (total - n + i), lap after lap, also
        // past the last one: the course goes on with the next lap.
        const int current = total - s.n;
        for (int i = 0; i < KARVONA_MIN_READABLE_WAYPOINTS; ++i) {
            // With 4 waypoints a lap and 2 laps, n = 1 gives current = 7: entry 0 is waypoint 3,
            // and entry 1 wraps to waypoint 0 of a lap that is not driven.
            const WAYPOINT& expected = course[static_cast<std::size_t>((current + i) % per_lap)];
            EXPECT_EQ(s.window[i].x, expected.x);
            EXPECT_EQ(s.window[i].y, expected.y);
        }
        // n stays the same over many steps and drops by one when a waypoint is passed. What was
        // entry 1 then becomes entry 0, so no waypoint is skipped even within a single step.
        if (k > 0 && s.n != steps[k - 1].n) {
            ++moves;
            EXPECT_EQ(s.n, steps[k - 1].n - 1);
            EXPECT_EQ(s.window[0].x, steps[k - 1].window[1].x);
            EXPECT_EQ(s.window[0].y, steps[k - 1].window[1].y);
        }
    }
    EXPECT_EQ(steps.back().n, 1);  // the race ends on passing the last waypoint
    // n goes from total down to 1, which is total - 1 changes; passing the last waypoint ends the
    // race, so no later call shows it.
    EXPECT_EQ(moves, total - 1);
    EXPECT_EQ(result.cars[0].waypoints_passed, total);
    EXPECT_EQ(result.cars[0].lap_times.size(), static_cast<std::size_t>(result.laps));
}

TEST(HostContract, TwoCarsOnOnePluginKeepSeparateState) {
    TempDir logs;
    RaceSetup setup = recorder_race(logs.path());
    setup.cars = {{recorder_file()}, {recorder_file()}};
    const RaceResult result = host::run_race(setup);
    ASSERT_EQ(result.cars.size(), 2u);
    EXPECT_EQ(result.cars[0].label, "host_recorder");
    // Both labels come from the same file name, so the second gets a suffix, which also keeps the
    // two log files apart.
    EXPECT_EQ(result.cars[1].label, "host_recorder-2");
    EXPECT_NE(result.cars[0].log_file, result.cars[1].log_file);
    for (const host::CarResult& car : result.cars) {
        ASSERT_TRUE(car.error.empty()) << car.error;
        // Each copy counts only its own calls: 1, 2, 3, ... with no gaps.
        const auto steps = progress_calls(parse_recorder_log(read_file(car.log_file)));
        ASSERT_EQ(static_cast<long>(steps.size()), car.steps);
        // The number is kept by the plug-in itself. If both cars shared one loaded copy, their
        // calls would advance the same counter and leave gaps in each log.
        for (std::size_t k = 0; k < steps.size(); ++k) ASSERT_EQ(steps[k].count, static_cast<int>(k + 1));
    }
    // Same car, same start, same law: the two ghosts drive the same race.
    EXPECT_EQ(result.cars[0].race_time, result.cars[1].race_time);
    EXPECT_EQ(result.cars[0].distance, result.cars[1].distance);
}

TEST(HostContract, OutOfRangeAndNonFiniteOutputsAreClampedAndCounted) {
    // Set before the race starts, and put back when the test ends, so the other tests get the
    // normal recorder.
    ScopedEnv mode("KARVONA_RECORDER_MODE", "wild");
    TempDir logs;
    RaceSetup setup = recorder_race(logs.path());
    // A car steered by such values may not finish, so the time is limited and the test does not
    // ask for a finish.
    setup.max_time = 20.0;
    const RaceResult result = host::run_race(setup);
    const host::CarResult& car = result.cars[0];
    ASSERT_TRUE(car.error.empty()) << car.error;
    long steer = 0, torque = 0, non_finite = 0;
    // Rebuilds the expected counts from the step numbers, starting at 1. Step 12 counts for both
    // steer and torque. Step 28 divides by 7 and 4 but adds only to non_finite, since one torque
    // value cannot be both non-finite and out of range.
    for (long k = 1; k <= car.steps; ++k) {
        if (k % 3 == 0) ++steer;
        if (k % 7 == 0) ++non_finite;
        else if (k % 4 == 0) ++torque;
        // A separate test, not an else: step 35 divides by both 7 and 5 and adds two non-finite
        // values.
        if (k % 5 == 0) ++non_finite;
    }
    EXPECT_EQ(car.clamped.steer, steer);
    EXPECT_EQ(car.clamped.torque, torque);
    EXPECT_EQ(car.clamped.brakes, 0);
    EXPECT_EQ(car.clamped.non_finite, non_finite);
    EXPECT_EQ(car.clamped.total(), steer + torque + non_finite);

    const auto steps = progress_calls(parse_recorder_log(read_file(car.log_file)));
    for (std::size_t k = 1; k < steps.size(); ++k) {
        const RecordedProgress& before = steps[k - 1];
        // a finite value comes back as written, a non-finite one as 0
        EXPECT_EQ(steps[k].steer_in, before.steer_out);
        // isfinite is asked first because NaN is not equal even to itself, so a direct comparison
        // would fail on it.
        EXPECT_EQ(steps[k].torque_in, std::isfinite(before.torque_out) ? before.torque_out : 0.0f);
        // The car's position must stay finite: one NaN let through into the drive would spread to
        // the steps after it.
        EXPECT_TRUE(std::isfinite(steps[k].x) && std::isfinite(steps[k].y));
    }
}

TEST(HostContract, WhatAControllerPrintsGoesToItsLogNotToStandardOutput) {
    TempDir logs;
    StdoutCapture capture;
    const RaceResult result = host::run_race(recorder_race(logs.path()));
    // Printed after the race but before the capture ends, to show that the host's own standard
    // output still works once the controller is done.
    std::printf("host line\n");
    const std::string printed = capture.finish();
    // Equality, not a search: a single line from the controller would make the text longer and
    // fail.
    EXPECT_EQ(printed, "host line\n");
    EXPECT_NE(read_file(result.cars[0].log_file).find("Init\n"), std::string::npos);
}

}  // namespace
}  // namespace karvona::test

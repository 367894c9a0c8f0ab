// fennick through the loader, as the host drives it: commands, standard
// output and the "./test.txt" file it reopens at each Reset.
#include <cstring>
#include <utility>

#include "fennick_fixture.h"

namespace fennick_test {
namespace {

TEST_F(Fennick, DescriptionAndTuningPairAtAnyTime) {
    ASSERT_NE(api().get_description, nullptr);
    EXPECT_STREQ(api().get_description(), "VORSKA");
    TUNING_PARAMETERS pair{-1.0f, -1.0f};
    EXPECT_EQ(api().get_tuning_parameters(&pair), &pair);
    EXPECT_EQ(pair.torqueBalance, 0.48f);
    EXPECT_EQ(pair.brakeBalance, 0.75f);
    init();
    capture([&] { api().cleanup(); });
    pair = TUNING_PARAMETERS{};
    api().get_tuning_parameters(&pair);
    EXPECT_EQ(pair.torqueBalance, 0.48f);
    EXPECT_EQ(pair.brakeBalance, 0.75f);
}

TEST_F(Fennick, InitAndResetPrintAndReopenTheLogFile) {
    const fs::path log = dir_.path() / "test.txt";
    init();
    EXPECT_EQ(take_printed(), "Init\n");
    ASSERT_TRUE(fs::exists(log));
    EXPECT_EQ(fs::file_size(log), 0u);

    karvona::test::write_file(log, "stale contents\n");
    reset();
    EXPECT_EQ(take_printed(), "Close\n");
    EXPECT_EQ(fs::file_size(log), 0u) << "Reset truncates ./test.txt";

    // Cleanup leaves the file open; the next Init closes and reopens it.
    capture([&] { api().cleanup(); });
    EXPECT_EQ(take_printed(), "");
    init();
    EXPECT_EQ(take_printed(), "Init\nClose\n");
}

TEST_F(Fennick, LogFileThatCannotBeOpenedIsIgnored) {
    fs::create_directory(dir_.path() / "test.txt");
    init();
    reset();
    EXPECT_EQ(take_printed(), "Init\n") << "no file was open, so no Close";
    Course course = ray({0, 0, 0}, 0.0, 30.0);
    const Commands out = at(course, {0, 0, 0});
    EXPECT_FLOAT_EQ(out.torque, 0.91f);
}

// First step after Reset: no speed yet, the straight-line boost and then the
// slow-speed rule set torque 0.91 with gain 1; the steering share then takes
// |steer| off it.
TEST_F(Fennick, FirstStep) {
    struct Case {
        const char* name;
        double bearing;  // of waypoint 0, seen from the car heading 0
        float torque, steer;
    } cases[] = {
        {"facing a waypoint 30 ahead, straight segments", 0.0, 0.91f, 0.0f},
        {"waypoint 10 degrees left, near", 10.0, 0.91f - 10.0f / 40.0f, 10.0f / 40.0f},
        {"waypoint 10 degrees right, near", -10.0, 0.91f - 10.0f / 40.0f, -10.0f / 40.0f},
    };
    init();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        Course course = ray({0, 0, 0}, c.bearing, 30.0);
        const Commands out = at(course, {0, 0, 0}, 0, 0.1f);
        EXPECT_NEAR(out.torque, c.torque, 1e-5);
        EXPECT_NEAR(out.steer, c.steer, 1e-5);
        EXPECT_EQ(out.brakes, 0.0f);
    }
}

// Waypoint 0 near and more than 170 degrees off: from speed 8 on the steering
// is +0.99 on either side and the torque quartered (0.91 / 4, gain 0.9);
// below 8 the slow regime steers by the signed error and the torque falls to
// the 0.2 floor.
TEST_F(Fennick, WaypointBehindOnBothSidesOfSpeedEight) {
    struct Case {
        float speed;
        double bearing;
        float steer, torque;
    } cases[] = {
        {5.0f, 174.0, 0.99f, 0.9f * 0.2f},          {5.0f, -174.0, -0.99f, 0.9f * 0.2f},
        {7.5f, 174.0, 0.99f, 0.9f * 0.2f},          {7.5f, -174.0, -0.99f, 0.9f * 0.2f},
        {8.0f, 174.0, 0.99f, 0.9f * 0.91f / 4.0f},  {8.0f, -174.0, 0.99f, 0.9f * 0.91f / 4.0f},
        {9.0f, -174.0, 0.99f, 0.9f * 0.91f / 4.0f}, {10.0f, -174.0, 0.99f, 0.9f * 0.91f / 4.0f},
    };
    init();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " bearing " << c.bearing);
        Course course = ray({0, 0, 0}, c.bearing, 30.0);
        const Commands out = arrive(course, {0, 0, 0}, c.speed);
        EXPECT_EQ(out.steer, c.steer);
        EXPECT_NEAR(out.torque, c.torque, 1e-6);
        EXPECT_EQ(out.brakes, 0.0f);
    }
}

// sign_err is an integer, but the fractions of it that the middle and far
// regimes steer are real quotients. At speed 9 (not slow, nothing else
// touching the steering) they leave unchanged.
TEST_F(Fennick, SignedSteeringFractions) {
    struct Case {
        const char* regime;
        double distance, error;
        double steer;
    } cases[] = {
        {"near, error > 60: sign_err", 30.0, 70.0, 0.99},
        {"middle, error > 60: sign_err/2", 45.0, 70.0, 0.5},
        {"middle, error > 40: sign_err/2", 45.0, 50.0, 0.5},
        {"far, error > 60, speed <= 17: 3 sign_err/4", 80.0, 70.0, 0.75},
        {"far, error > 40, speed <= 17: 2 sign_err/3", 80.0, 50.0, 2.0 / 3.0},
        {"far, error > 30: sign_err/3", 80.0, 35.0, 1.0 / 3.0},
    };
    init();
    for (const Case& c : cases) {
        for (double side : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << c.regime << ", side " << side);
            Course course = ray({0, 0, 0}, side * c.error, c.distance);
            const Commands out = arrive(course, {0, 0, 0}, 9.0f);
            EXPECT_NEAR(out.steer, side * c.steer, 1e-6);
        }
    }
}

// Steering leaves at most +-0.99, torque_pct at least 0.2 and at most 0.97:
// 0.99 passes, 1.0 becomes 0.97.
TEST_F(Fennick, OutputLimits) {
    init();
    {
        SCOPED_TRACE("full lock on the first step, torque at the floor");
        Course left = ray({0, 0, 0}, 90.0, 30.0);
        Commands out = at(left, {0, 0, 0});
        EXPECT_EQ(out.steer, 0.99f);
        EXPECT_FLOAT_EQ(out.torque, 0.2f);
        reset();
        Course right = ray({0, 0, 0}, -90.0, 30.0);
        out = at(right, {0, 0, 0});
        EXPECT_EQ(out.steer, -0.99f);
        EXPECT_FLOAT_EQ(out.torque, 0.2f);
    }

    // Aligned at speed 30, exactly 50 from waypoint 0 with a 30-degree turn
    // after waypoint 1: base torque 0.99, nothing else changes it.
    Course course = ray({0, 0, 0}, 0.0, 50.0, 30.0);
    {
        SCOPED_TRACE("0.99 passes");
        reset();
        const Commands out = arrive(course, {0, 0, 0}, 30.0f);
        EXPECT_FLOAT_EQ(out.torque, 0.9f * 0.99f);
        EXPECT_EQ(out.steer, 0.0f);
        EXPECT_EQ(out.brakes, 0.0f);
    }
    {
        SCOPED_TRACE("blocked: torque 1.0 leaves as 0.97");
        reset();
        for (int k = 4; k >= 1; --k) at(course, {-30.0f * static_cast<float>(k), 0, 0});
        const Commands out = at(course, {0, 0, 0}, 0, 1.0f, 1);
        EXPECT_FLOAT_EQ(out.torque, 0.9f * 0.97f);
    }
}

// With the last waypoint current a brake is released with torque 1 (leaving
// as 0.97, gain 1), unless the speed is above 55, which always brakes.
TEST_F(Fennick, LastWaypointReleasesBrakesBelowOverspeed) {
    struct Case {
        float speed;
        float brakes;
    } cases[] = {{20.0f, 0.0f}, {54.0f, 0.0f}, {56.0f, 1.0f}, {60.0f, 1.0f}};
    init();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed);
        // Waypoint 0 45 degrees off at 30: the near regime brakes above 19.
        Course course({towards(WAYPOINT{0, 0, 0}, 45.0, 30.0)});
        const Commands out = arrive(course, {0, 0, 0}, c.speed);
        EXPECT_EQ(out.torque, 0.97f);
        EXPECT_EQ(out.brakes, c.brakes);
    }
}

TEST_F(Fennick, OverspeedAlwaysBrakes) {
    init();
    for (double bearing : {0.0, 15.0, -60.0, 175.0}) {
        for (double distance : {15.0, 45.0, 200.0}) {
            SCOPED_TRACE(testing::Message() << "bearing " << bearing << " distance " << distance);
            Course course = ray({0, 0, 0}, bearing, distance);
            EXPECT_EQ(arrive(course, {0, 0, 0}, 56.0f).brakes, 1.0f);
        }
    }
}

// The statistics block on every step with the last waypoint current: counts
// after this step's count and blocked updates, brakes before this step's.
TEST_F(Fennick, StatisticsOnEveryLastWaypointStep) {
    init();
    take_printed();
    Course course({{500, 0, 0}, {1000, 0, 0}});

    at(course, {0, 0, 0}, 0);
    EXPECT_EQ(take_printed(), "") << "two waypoints left: no statistics";

    Commands out = at(course, {60, 0, 0}, 1);  // speed 60: brakes
    EXPECT_EQ(out.brakes, 1.0f);
    EXPECT_EQ(take_printed(), statistics(60, 30, 2, 0, 0));

    out = at(course, {90, 0, 0}, 1, 1.0f, 1);  // speed 30, blocked
    EXPECT_EQ(out.brakes, 0.0f);
    EXPECT_EQ(take_printed(), statistics(60, 30, 3, 1, 1));

    at(course, {90, 0, 0}, 1, 0.0f);  // timeDelta 0: speed 0
    EXPECT_EQ(take_printed(), statistics(60, 22.5f, 4, 1, 1));

    at(course, {90, 0, 0}, 1, 1.0f, 1);
    EXPECT_EQ(take_printed(), statistics(60, 18, 5, 1, 2));

    reset();
    at(course, {200, 0, 0}, 1);
    EXPECT_EQ(take_printed(), "Close\n" + statistics(0, 0, 1, 0, 0)) << "Reset clears the statistics";
}

// bIsBlocked is tested as the 32-bit word at its offset.
TEST_F(Fennick, BlockedFlagIsReadAsAWord) {
    struct Case {
        unsigned char flag;
        unsigned char reserved[3];
        bool blocked;
    } cases[] = {
        {0, {0, 0, 0}, false}, {1, {0, 0, 0}, true},    {0x80, {0, 0, 0}, true},
        {0, {1, 0, 0}, true},  {0, {0, 0, 0x80}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << int(c.flag) << " reserved " << int(c.reserved[0]) << ","
                                        << int(c.reserved[1]) << "," << int(c.reserved[2]));
        init();
        take_printed();
        Course course({{500, 0, 0}});
        VEHICLE_CONTEXT ctx = course.context(0, 0, 0);
        ctx.bIsBlocked = c.flag;
        std::memcpy(ctx.bReserved, c.reserved, sizeof ctx.bReserved);
        capture([&] { karvona::test::step(plugin_, 1.0f, 1.0f, ctx); });
        EXPECT_EQ(take_printed(), statistics(0, 0, 1, 0, c.blocked ? 1 : 0));
    }
}

// A sharp turn at waypoint 1 scales the steering by 1 + sign_turn * k when
// waypoint 0 is farther than 40 (sign_turn +1 for a right turn, -1 for a
// left one) and sets the hairpin flag; with two waypoints left it is skipped.
TEST_F(Fennick, HairpinAtTheNextWaypoint) {
    struct Case {
        double turn, distance;
        int waypoints_left;
        double steer;
    } cases[] = {
        {160.0, 100.0, 3, 0.5 * (1 - 0.9)}, {-160.0, 100.0, 3, 0.5 * (1 + 0.9)},
        {130.0, 100.0, 3, 0.5 * (1 - 0.8)}, {-130.0, 100.0, 3, 0.5 * (1 + 0.8)},
        {100.0, 100.0, 3, 0.5 * (1 - 0.7)}, {-100.0, 100.0, 3, 0.5 * (1 + 0.7)},
        {160.0, 30.0, 3, 15.0 / 40.0},      {-160.0, 100.0, 2, 0.5},
    };
    init();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "turn " << c.turn << " distance " << c.distance << " left "
                                        << c.waypoints_left);
        // Stationary car, waypoint 0 15 degrees left: far steering 15/30,
        // near steering 15/40.
        Course course = ray({0, 0, 0}, 15.0, c.distance, c.turn);
        if (c.waypoints_left == 2) {
            const WAYPOINT* entries = course.context(0, 0, 0).waypoints;
            const std::vector<WAYPOINT> w(entries, entries + 3);
            course = Course({w[0], w[1]});
            course.set_tail({w[2]});
        }
        EXPECT_NEAR(at(course, {0, 0, 0}).steer, c.steer, 1e-4);
    }
}

// Once set, the hairpin flag fades the steering (90 % off beyond 60, 70 %
// beyond 50, 40 % beyond 40) until waypoint 0 is within 40, which clears it.
// It survives Reset.
TEST_F(Fennick, HairpinFlagFadesSteeringUntilNearAndSurvivesReset) {
    init();
    Course hairpin = ray({0, 0, 0}, 15.0, 100.0, 170.0);
    at(hairpin, {0, 0, 0});
    reset();

    struct Case {
        double distance, steer;
    } fade[] = {{80.0, 0.5 * 0.1}, {55.0, 0.5 * 0.3}, {45.0, 0.5 * 0.6}, {30.0, 15.0 / 40.0}, {80.0, 0.5}};
    for (const Case& c : fade) {
        SCOPED_TRACE(testing::Message() << "distance " << c.distance);
        Course course = ray({0, 0, 0}, 15.0, c.distance);
        EXPECT_NEAR(at(course, {0, 0, 0}).steer, c.steer, 1e-4);
    }
}

// Reset clears history entry 0 but keeps entries 1 to 10. Two steps after a
// Reset the entry 10 then holds the output from before it, and an entry of
// 0.4 or more there keeps the braking on strong steering from cutting the
// steering to 0.1.
TEST_F(Fennick, SteeringHistorySurvivesReset) {
    Plugin fresh = karvona::test::load_fresh("fennick");
    {
        StdoutCapture quiet;
        fresh.api().init();
    }
    init();
    // A first race of twelve steps at speed 12, steering full left.
    Course first({{6, 30, 0}, {6, 100, 0}, {6, 170, 0}});
    for (int i = 0; i < 12; ++i) {
        const Commands out = at(first, {i % 2 == 0 ? 0.0f : 12.0f, 0, 0});
        ASSERT_GT(out.steer, 0.98f);
    }
    reset();

    // Then, in both libraries: waypoint 0 24 degrees left seen from (0, 0),
    // the car at 36 before it, then at speed 36: steering 24/30 smoothed to
    // (6 * 0.8 + previous output) / 14 and braking.
    const WAYPOINT wp0{100.0f, static_cast<float>(100.0 * std::tan(24.0 * kDegree)), 0.0f};
    Course second({wp0, {wp0.x + 100, wp0.y, 0}, {wp0.x + 200, wp0.y, 0}});
    auto race = [&](const Plugin& plugin) {
        VEHICLE_CONTEXT start = second.context(-36, 0, 0);
        VEHICLE_CONTEXT next = second.context(0, 0, 0);
        const Commands one = karvona::test::step(plugin, 1.0f, 1.0f, start);
        const Commands two = karvona::test::step(plugin, 1.0f, 2.0f, next);
        return std::make_pair(one, two);
    };
    const auto [kept_one, kept_two] = race(plugin_);
    const auto [fresh_one, fresh_two] = race(fresh);

    EXPECT_EQ(kept_one.steer, fresh_one.steer) << "the first step does not see the history";
    EXPECT_EQ(kept_two.brakes, 1.0f);
    EXPECT_EQ(fresh_two.brakes, 1.0f);
    EXPECT_NEAR(fresh_two.steer, 0.1, 1e-6) << "empty history: cut to sign_err * 0.1";
    EXPECT_NEAR(kept_two.steer, (6.0 * 24.0 / 30.0 + kept_one.steer) / 14.0, 1e-4);
}

TEST_F(Fennick, HugeCoordinatesKeepCommandsInRange) {
    init();
    for (float scale : {1e18f, 1e30f, 3e38f}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        Course course({{scale, -scale, 0}, {-scale, scale, 0}, {scale, scale, 0}});
        for (Pose pose : {Pose{0, 0, 0}, Pose{-scale, -scale, 359.0f}, Pose{scale, 0, -359.0f}}) {
            const Commands out = at(course, pose, 0, 1e-30f);
            EXPECT_GE(out.torque, 0.0f);
            EXPECT_LE(out.torque, 1.0f);
            EXPECT_GE(out.steer, -1.0f);
            EXPECT_LE(out.steer, 1.0f);
            EXPECT_TRUE(out.brakes == 0.0f || out.brakes == 1.0f);
        }
    }
}

#if !defined(_WIN32)
// A host that sends standard output to a file and ends without flushing it
// still finds every line there: fennick flushes what it prints.
TEST_F(Fennick, PrintedLinesReachARedirectedFileWithoutAFinalFlush) {
    const fs::path file = dir_.path() / "stdout.txt";
    const int status = karvona::test::run_in_child_with_stdout(file, [&] {
        api().init();
        api().reset();
        Course course({{500, 0, 0}});
        VEHICLE_CONTEXT ctx = course.context(0, 0, 0);
        karvona::test::step(plugin_, 1.0f, 1.0f, ctx);
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(karvona::test::read_file(file), "Init\nClose\n" + statistics(0, 0, 1, 0, 0));
}
#endif

}  // namespace
}  // namespace fennick_test

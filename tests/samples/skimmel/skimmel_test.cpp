// skimmel through the loader: track recognition and its printed lines, the
// thresholds it keeps across Reset, the steering rows, the distance and speed
// table and the named-waypoint actions of both tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "karvona_test.h"

namespace {

using karvona::test::Commands;
using karvona::test::Course;

constexpr double kRad = 3.141592653589793 / 180;

// Waypoints 1 to 3 of the two known tracks (inside the truncated fingerprints).
const WAYPOINT kTrack1[3] = {{-14.5f, -214.5f, 0}, {-9.5f, -159.5f, 0}, {-16.5f, -113.5f, 0}};
const WAYPOINT kTrack2[3] = {{207.5f, -20.5f, 0}, {193.5f, -57.5f, 0}, {138.5f, -95.5f, 0}};

class Skimmel : public karvona::test::PrintingPlugin {
public:
    Skimmel() : PrintingPlugin("skimmel") {}

    Step step(VEHICLE_CONTEXT ctx, float dt = 1.0f) { return PrintingPlugin::step(dt, 0.0f, ctx); }

    // Recognises a track on one step: waypoint 0 somewhere, then its fingerprint.
    std::string recognise(const WAYPOINT (&fingerprint)[3]) {
        Course course({{500, 500, 0}, fingerprint[0], fingerprint[1], fingerprint[2]});
        return step(course.context(400, 400, 0)).text;
    }

    // The car on y = `y` heading 0: one step at x - speed, then the measured
    // step at x (one unit of time later) with the given waypoints.
    Step drive(float x, float y, float speed, std::vector<WAYPOINT> waypoints, int count = -1) {
        Course course(waypoints);
        VEHICLE_CONTEXT before = course.context(x - speed, y, 0);
        VEHICLE_CONTEXT now = course.context(x, y, 0);
        if (count >= 0) before.nWpCount = now.nWpCount = count;
        step(before);
        return step(now);
    }
};

// A point at `dist` from (x, y) in the direction `bearing` (degrees).
WAYPOINT at(float x, float y, double dist, double bearing) {
    return {static_cast<float>(x + dist * std::cos(bearing * kRad)),
            static_cast<float>(y + dist * std::sin(bearing * kRad)), 0};
}

TEST(Skimmel, DescriptionTuningAndLifecycleLines) {
    Skimmel skimmel;
    EXPECT_STREQ(skimmel.plugin().description(), "Skimmel 2.1");
    TUNING_PARAMETERS tuning{-1.0f, -1.0f};
    EXPECT_EQ(skimmel.plugin().api().get_tuning_parameters(&tuning), &tuning);
    EXPECT_EQ(tuning.torqueBalance, 0.5f);
    EXPECT_EQ(tuning.brakeBalance, 0.5f);
    EXPECT_EQ(skimmel.init(), "Init\n ----- RESET ----- \n");
    EXPECT_EQ(skimmel.reset(), " ----- RESET ----- \n");
}

TEST(Skimmel, FingerprintsOfWaypointsOneToThree) {
    struct Case {
        WAYPOINT wp1, wp2, wp3;
        int track;
        const char* lines;  // the four waypoint lines
    };
    const Case cases[] = {
        {kTrack1[0], kTrack1[1], kTrack1[2], 1,
         "1.000 / 2.000\n-14.500 / -214.500\n-9.500 / -159.500\n-16.500 / -113.500\n"},
        {{-14.9f, -214.9f, 0},
         kTrack1[1],
         kTrack1[2],
         1,
         "1.000 / 2.000\n-14.900 / -214.900\n-9.500 / -159.500\n-16.500 / -113.500\n"},
        {{-14.0f, -214.0f, 0},
         {-9, -159, 0},
         {-16, -113, 0},
         1,
         "1.000 / 2.000\n-14.000 / -214.000\n-9.000 / -159.000\n-16.000 / -113.000\n"},
        {{-15.0f, -214.0f, 0},
         kTrack1[1],
         kTrack1[2],
         3,
         "1.000 / 2.000\n-15.000 / -214.000\n-9.500 / -159.500\n-16.500 / -113.500\n"},
        {kTrack1[0],
         kTrack1[1],
         {-16.5f, -112.5f, 0},
         3,
         "1.000 / 2.000\n-14.500 / -214.500\n-9.500 / -159.500\n-16.500 / -112.500\n"},
        {kTrack2[0], kTrack2[1], kTrack2[2], 2,
         "1.000 / 2.000\n207.500 / -20.500\n193.500 / -57.500\n138.500 / -95.500\n"},
        {{207.99f, -20.99f, 0},
         {193.01f, -57.01f, 0},
         {138.5f, -95.5f, 0},
         2,
         "1.000 / 2.000\n207.990 / -20.990\n193.010 / -57.010\n138.500 / -95.500\n"},
        {{208.0f, -20.5f, 0},
         kTrack2[1],
         kTrack2[2],
         3,
         "1.000 / 2.000\n208.000 / -20.500\n193.500 / -57.500\n138.500 / -95.500\n"},
        // Track 1's points in track 2's order do not make a track.
        {kTrack2[0], kTrack1[1], kTrack1[2], 3,
         "1.000 / 2.000\n207.500 / -20.500\n-9.500 / -159.500\n-16.500 / -113.500\n"},
    };
    for (const auto& c : cases) {
        Skimmel skimmel;
        skimmel.init();
        Course course({{1, 2, 0}, c.wp1, c.wp2, c.wp3});
        const auto first = skimmel.step(course.context(50, 50, 0));
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(first.text, std::string(c.lines) + "track: " + std::to_string(c.track) + "\n");
        // Recognised: only the track line from now on; otherwise the test runs again.
        const auto second = skimmel.step(course.context(51, 50, 0));
        EXPECT_EQ(second.text,
                  (c.track == 3 ? std::string(c.lines) : std::string()) + "track: " + std::to_string(c.track) + "\n");
    }
}

TEST(Skimmel, RecognitionStartsAgainAfterReset) {
    Skimmel skimmel;
    skimmel.init();
    skimmel.recognise(kTrack2);
    Course elsewhere({{1, 2, 0}, {3, 4, 0}, {5, 6, 0}, {7, 8, 0}});
    EXPECT_EQ(skimmel.step(elsewhere.context(10, 10, 0)).text, "track: 2\n");
    EXPECT_EQ(skimmel.reset(), " ----- RESET ----- \n");
    EXPECT_EQ(skimmel.step(elsewhere.context(10, 10, 0)).text,
              "1.000 / 2.000\n3.000 / 4.000\n5.000 / 6.000\n7.000 / 8.000\ntrack: 3\n");
}

// dist_wp0 6.5 at speed 5: "near" (torque 0.45) under track 2's 7, "middle"
// (torque 0.8) under track 1's 6, which are also the values at load.
TEST(Skimmel, ThresholdsOfTheLastRecognisedTrackSurviveReset) {
    const std::vector<WAYPOINT> unknown = {{106.5f, 10, 0}, {300, 10, 0}, {1, 1, 0}, {2, 2, 0}};
    struct Case {
        const WAYPOINT (*recognised)[3];  // null: none since load
        float torque;
    };
    const Case cases[] = {{nullptr, 0.8f}, {&kTrack2, 0.45f}, {&kTrack1, 0.8f}};
    for (const auto& c : cases) {
        Skimmel skimmel;
        skimmel.init();
        if (c.recognised != nullptr) {
            skimmel.recognise(*c.recognised);
            skimmel.reset();
        }
        const auto s = skimmel.drive(100, 10, 5, unknown);
        EXPECT_EQ(s.text.substr(s.text.size() - 9), "track: 3\n");
        EXPECT_FLOAT_EQ(s.out.torque, c.torque);
        EXPECT_EQ(s.out.brakes, 0.0f);
    }
}

// Waypoint 0 ahead on the +x axis of a car at the origin; the heading sets the
// relative bearing to -heading. A car at the origin never measures a speed.
TEST(Skimmel, SteeringRows) {
    struct Case {
        float bearing, steer;
    };
    const Case cases[] = {
        {175, 1.0f},  {-175, 1.0f},     {171, 1.0f},      {-171, 1.0f},       {170, 1.0f},  {-170, -1.0f},
        {60, 1.0f},   {-60, -1.0f},     {46, 1.0f},       {45, 0.5f},         {-45, -0.5f}, {40, 0.5f},
        {-40, -0.5f}, {30, 30.0f / 45}, {20, 20.0f / 45}, {-20, -20.0f / 45}, {0, 0.0f},
    };
    Skimmel skimmel;
    skimmel.init();
    Course course({{100, 0, 0}, {200, 0, 0}});
    for (const auto& c : cases) {
        const auto s = skimmel.step(course.context(0, 0, -c.bearing));
        EXPECT_FLOAT_EQ(s.out.steer, c.steer) << "bearing " << c.bearing;
        EXPECT_EQ(s.out.brakes, 0.0f);
    }
}

TEST(Skimmel, VerticalLineOfSightIsNinetyDegrees) {
    Skimmel skimmel;
    skimmel.init();
    struct Case {
        WAYPOINT wp;
        float heading, steer;
    };
    // Straight above: +90, minus heading 80 gives 10, steering 10/45; straight
    // below: -90, minus heading -80 gives -10.
    const Case cases[] = {{{0.00005f, 50, 0}, 80, 10.0f / 45}, {{-0.00005f, -50, 0}, -80, -10.0f / 45}};
    for (const auto& c : cases) {
        Course course({c.wp, {0, 100, 0}});
        EXPECT_NEAR(skimmel.step(course.context(0, 0, c.heading)).out.steer, c.steer, 1e-6);
    }
}

// The car at speed `speed` along +x, waypoint 0 `dist` straight ahead and
// waypoint 1 at `turn` degrees seen from the car (thresholds 6, 15, 24).
TEST(Skimmel, DistanceAndSpeedTable) {
    struct Case {
        float dist, speed, turn;
        float torque, brakes;
    };
    const Case cases[] = {
        {5, 12, 10, 0.1f, 1.0f},  {5, 12, 3, 0.18f, 0.0f},     {5, 9, 10, 0.45f, 0.0f},  {5, 12, -5, 0.1f, 1.0f},
        {10, 23, 10, 0.2f, 1.0f}, {10, 23, 3.5f, 0.45f, 0.0f}, {10, 22, 10, 0.8f, 0.0f}, {20, 33, 10, 0.3f, 1.0f},
        {20, 33, 3, 0.8f, 0.0f},  {20, 32, 10, 1.0f, 0.0f},    {24, 50, 10, 1.0f, 0.0f}, {6, 5, 0, 0.8f, 0.0f},
        {15, 5, 0, 1.0f, 0.0f},
    };
    Skimmel skimmel;
    skimmel.init();
    float x = 100;
    for (const auto& c : cases) {
        const auto s = skimmel.drive(x, 10, c.speed, {{x + c.dist, 10, 0}, at(x, 10, 200, c.turn), {1, 1, 0}});
        SCOPED_TRACE("dist " + std::to_string(c.dist) + " speed " + std::to_string(c.speed) + " turn " +
                     std::to_string(c.turn));
        EXPECT_FLOAT_EQ(s.out.torque, c.torque);
        EXPECT_EQ(s.out.brakes, c.brakes);
        EXPECT_EQ(s.out.steer, 0.0f);
        x += 1000;
    }
}

// With one waypoint left there is no turn to come: no brake level, whatever
// the entry after the last waypoint holds.
TEST(Skimmel, LastWaypointHasNoTurnAfterIt) {
    Skimmel skimmel;
    skimmel.init();
    const auto last = skimmel.drive(100, 10, 12, {{105, 10, 0}, at(100, 10, 200, 30)}, 1);
    EXPECT_FLOAT_EQ(last.out.torque, 0.18f);
    EXPECT_EQ(last.out.brakes, 0.0f);
    const auto two_left = skimmel.drive(1100, 10, 12, {{1105, 10, 0}, at(1100, 10, 200, 30)}, 2);
    EXPECT_FLOAT_EQ(two_left.out.torque, 0.1f);
    EXPECT_EQ(two_left.out.brakes, 1.0f);
}

// Waypoint 0 at `bearing`, 30 away (full torque from the table).
TEST(Skimmel, SteeringLoad) {
    struct Case {
        float bearing, speed;
        float torque, brakes;
    };
    const Case cases[] = {
        {40, 10, 1.0f, 1.0f},                          // steer 0.5 above speed 9: brakes
        {40, 9, 1.0f, 0.0f},   {18, 23, 0.75f, 0.0f},  // steer 0.4 above speed 22: torque x 0.75
        {18, 22, 1.0f, 0.0f},  {10, 23, 1.0f, 0.0f},   // steer 0.22: no load
        {-60, 23, 1.0f, 1.0f},
    };
    Skimmel skimmel;
    skimmel.init();
    float x = 100;
    for (const auto& c : cases) {
        const auto s = skimmel.drive(x, 10, c.speed, {at(x, 10, 30, c.bearing), at(x, 10, 200, c.bearing), {1, 1, 0}});
        SCOPED_TRACE("bearing " + std::to_string(c.bearing) + " speed " + std::to_string(c.speed));
        EXPECT_FLOAT_EQ(s.out.torque, c.torque);
        EXPECT_EQ(s.out.brakes, c.brakes);
        x += 1000;
    }
}

TEST(Skimmel, NamedWaypointsOfTrackOne) {
    const WAYPOINT named{-50.5f, 208.5f, 0};
    struct Case {
        float x, y, speed;
        std::vector<WAYPOINT> waypoints;
        float torque, brakes;
    };
    const Case cases[] = {
        // Waypoint 1 named: the brakes of a near, fast approach are released.
        {-100, 180, 12, {{-95, 180, 0}, named, {1, 1, 0}}, 0.5f, 0.0f},
        // The same approach toward another waypoint 1 at a similar bearing.
        {-100, 180, 12, {{-95, 180, 0}, {-50.5f, 209.5f, 0}, {1, 1, 0}}, 0.1f, 1.0f},
        // Waypoint 0 named: 40 away (below 34 + 22) above speed 22: brakes, torque 1 x 0.25.
        {-90.5f, 208.5f, 23, {named, {100, 208.5f, 0}, {1, 1, 0}}, 0.25f, 1.0f},
        {-90.5f, 208.5f, 22, {named, {100, 208.5f, 0}, {1, 1, 0}}, 1.0f, 0.0f},
        {-106.5f, 208.5f, 23, {named, {100, 208.5f, 0}, {1, 1, 0}}, 1.0f, 0.0f},  // exactly 56 away
        {-106.0f, 208.5f, 23, {named, {100, 208.5f, 0}, {1, 1, 0}}, 0.25f, 1.0f},
    };
    for (const auto& c : cases) {
        Skimmel skimmel;
        skimmel.init();
        skimmel.recognise(kTrack1);
        const auto s = skimmel.drive(c.x, c.y, c.speed, c.waypoints);
        SCOPED_TRACE("car " + std::to_string(c.x) + ", " + std::to_string(c.y) + " speed " + std::to_string(c.speed));
        EXPECT_EQ(s.text, "track: 1\n");
        EXPECT_FLOAT_EQ(s.out.torque, c.torque);
        EXPECT_EQ(s.out.brakes, c.brakes);
    }
}

TEST(Skimmel, NamedWaypointsBelongToTheRecognisedTrackOnly) {
    // Track 2's named waypoint (155, 17) close and fast: it acts on track 2
    // only; on track 1 and on an unknown track the table holds.
    const std::vector<WAYPOINT> waypoints = {{155.5f, 17.5f, 0}, {300, 17.5f, 0}, {1, 1, 0}};
    struct Case {
        const WAYPOINT (*recognised)[3];
        float torque, brakes;
    };
    const Case cases[] = {{&kTrack2, 0.3f, 1.0f}, {&kTrack1, 1.0f, 0.0f}, {nullptr, 1.0f, 0.0f}};
    for (const auto& c : cases) {
        Skimmel skimmel;
        skimmel.init();
        if (c.recognised != nullptr) skimmel.recognise(*c.recognised);
        // 19 away at speed 10: table torque 1.0 with the thresholds 15/24 and 17/26 alike.
        const auto s = skimmel.drive(136.5f, 17.5f, 10, waypoints);
        EXPECT_FLOAT_EQ(s.out.torque, c.torque);
        EXPECT_EQ(s.out.brakes, c.brakes);
    }
}

// Track 2 (thresholds 7, 17, 26, 34): waypoint 0 named, the car `dist` before
// it on the line toward waypoint 1, so no turn and no steering.
TEST(Skimmel, NamedWaypointsOfTrackTwo) {
    struct Case {
        WAYPOINT wp0;
        float dist, speed;
        float torque, brakes;
    };
    const Case cases[] = {
        {{-158.5f, -102.5f, 0}, 30, 5, 0.7f, 0.0f},  // no conditions
        {{-158.5f, -102.5f, 0}, 3, 0, 0.7f, 0.0f},
        {{155.5f, 17.5f, 0}, 19, 10, 0.3f, 1.0f},  // below 17 + 3, above 9
        {{155.5f, 17.5f, 0}, 20, 10, 1.0f, 0.0f},
        {{155.5f, 17.5f, 0}, 19, 9, 1.0f, 0.0f},
        {{207.5f, -20.5f, 0}, 28, 10, 0.4f, 1.0f},  // below 26 + 3
        {{207.5f, -20.5f, 0}, 29, 10, 1.0f, 0.0f},
        {{425.5f, -10.5f, 0}, 35, 23, 0.25f, 1.0f},  // below 26 + 10, above 22
        {{425.5f, -10.5f, 0}, 35, 22, 1.0f, 0.0f},
        {{-240.5f, 290.5f, 0}, 43, 23, 0.5f, 1.0f},  // below 34 + 10
        {{-240.5f, 290.5f, 0}, 44, 23, 1.0f, 0.0f},
        {{0.5f, -6.5f, 0}, 31, 10, 0.4f, 1.0f},   // below 26 + 6
        {{-0.5f, -6.5f, 0}, 31, 10, 0.4f, 1.0f},  // -0.5 truncates to 0 as well
        {{0.5f, -6.5f, 0}, 32, 10, 1.0f, 0.0f},
        {{-180.5f, 65.5f, 0}, 33, 10, 0.35f, 1.0f},  // below 34
        {{-180.5f, 65.5f, 0}, 34, 10, 1.0f, 0.0f},
        {{-181.5f, 65.5f, 0}, 33, 10, 1.0f, 0.0f},  // not a named waypoint
    };
    Skimmel skimmel;
    skimmel.init();
    skimmel.recognise(kTrack2);
    for (const auto& c : cases) {
        const float x = c.wp0.x - c.dist;
        const auto s = skimmel.drive(x, c.wp0.y, c.speed, {c.wp0, {c.wp0.x + 100, c.wp0.y, 0}, {1, 1, 0}});
        SCOPED_TRACE("waypoint " + std::to_string(c.wp0.x) + ", " + std::to_string(c.wp0.y) + " dist " +
                     std::to_string(c.dist) + " speed " + std::to_string(c.speed));
        EXPECT_EQ(s.text, "track: 2\n");
        EXPECT_FLOAT_EQ(s.out.torque, c.torque);
        EXPECT_EQ(s.out.brakes, c.brakes);
    }
}

// A named release overrides the brakes of a fast approach with a turn after it.
TEST(Skimmel, TrackTwoReleaseOverridesTheBrakeLevel) {
    Skimmel skimmel;
    skimmel.init();
    skimmel.recognise(kTrack2);
    const WAYPOINT named{-158.5f, -102.5f, 0};
    const auto s = skimmel.drive(named.x - 5, named.y, 12, {named, at(named.x - 5, named.y, 200, 20), {1, 1, 0}});
    EXPECT_FLOAT_EQ(s.out.torque, 0.7f);
    EXPECT_EQ(s.out.brakes, 0.0f);
}

// The blocked flag is read as the 32-bit word at the field; either way the
// distance table decides the torque.
TEST(Skimmel, BlockedFlagLeavesTheCommandsToTheTable) {
    Skimmel skimmel;
    skimmel.init();
    const std::vector<WAYPOINT> waypoints = {{105, 10, 0}, {300, 10, 0}, {1, 1, 0}};
    for (unsigned char blocked : {0, 1, 255}) {
        Course course(waypoints);
        skimmel.step(course.context(88, 10, 0, 0, blocked));
        const auto s = skimmel.step(course.context(100, 10, 0, 0, blocked));
        EXPECT_FLOAT_EQ(s.out.torque, 0.18f) << int{blocked};
        EXPECT_EQ(s.out.brakes, 0.0f);
    }
}

TEST(Skimmel, FirstStepAfterResetMeasuresNoSpeed) {
    Skimmel skimmel;
    skimmel.init();
    const std::vector<WAYPOINT> waypoints = {{105, 10, 0}, at(100, 10, 200, 30), {1, 1, 0}};
    Course course(waypoints);
    skimmel.step(course.context(50, 10, 0));
    skimmel.reset();
    // 50 units since the last position, but that position was forgotten: the
    // car counts as standing, slow in the "near" row.
    const auto s = skimmel.step(course.context(100, 10, 0));
    EXPECT_FLOAT_EQ(s.out.torque, 0.45f);
    EXPECT_EQ(s.out.brakes, 0.0f);
    // A previous position with x or y exactly 0 is none either.
    skimmel.step(course.context(0, 10, 0));
    EXPECT_FLOAT_EQ(skimmel.step(course.context(100, 10, 0)).out.torque, 0.45f);
}

}  // namespace

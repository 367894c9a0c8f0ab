// harlix through the loader: its exports, the arc steering, target speeds,
// waypoint shift, skid responses and the trace it prints on standard output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "karvona_test.h"

namespace {

using karvona::test::Commands;
using karvona::test::Course;
using karvona::test::StdoutCapture;

constexpr double kPi = 3.141592653589793;
constexpr double kRad = kPi / 180;
const std::string kBanner = "******************* RESET ******************************************\n";

// One freshly loaded harlix; every call's standard output is captured.
class Harlix : public karvona::test::PrintingPlugin {
public:
    Harlix() : PrintingPlugin("harlix") {}

    using PrintingPlugin::step;
    // The car at (x, y, heading) with `course` from `current` on.
    Step step(Course& course, float x, float y, float heading, float dt = 1.0f, float t = 0.0f, int current = 0) {
        return step(dt, t, course.context(x, y, heading, current));
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

// The first line that starts with `prefix`, or "" when there is none.
std::string line_starting(const std::string& text, const std::string& prefix) {
    for (const auto& line : lines_of(text))
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return "";
}

int count_lines_starting(const std::string& text, const std::string& prefix) {
    int n = 0;
    for (const auto& line : lines_of(text))
        if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Steering harlix derives from an arc of radius r at steering gain `gain`.
double arc_steer(double r, double gain) { return std::atan(5 / r) / kRad / 40 * gain; }

TEST(Harlix, DescriptionTuningAndBanner) {
    Harlix harlix;
    EXPECT_STREQ(harlix.plugin().description(), "The Veldrake of Harlix's bagnole!");
    TUNING_PARAMETERS tuning{-1.0f, -1.0f};
    EXPECT_EQ(harlix.plugin().api().get_tuning_parameters(&tuning), &tuning);
    EXPECT_EQ(tuning.torqueBalance, 0.4f);
    EXPECT_EQ(tuning.brakeBalance, 0.4f);
    EXPECT_EQ(harlix.init(), kBanner + kBanner + kBanner);
    EXPECT_EQ(harlix.reset(), kBanner + kBanner + kBanner);
    std::string cleanup;
    {
        StdoutCapture capture;
        harlix.plugin().api().cleanup();
        cleanup = capture.finish();
    }
    EXPECT_EQ(cleanup, "");
}

// A short race written out by hand: straight along y = 10 to (100, 10), then
// on to (200, 10), with a Reset in between that must not clear anything.
TEST(Harlix, TraceOfAShortRunByteForByte) {
    Harlix harlix;
    Course course({{100, 10, 0}, {200, 10, 0}});
    std::string out = harlix.init();
    // First step after load: no previous position, so speed 0 and the course
    // of motion is measured from (0, 0), straight up (+90 degrees).
    out += harlix.step(course, 0, 10, 0, 0.5f, 0.5f).text;
    out += harlix.step(course, 5, 10, 0, 0.5f, 1.0f).text;
    out += harlix.reset();
    // Reset keeps the previous position: 91 units in half a unit of time.
    out += harlix.step(course, 96, 10, 0, 0.5f, 1.5f).text;
    // Past the first waypoint; the new one shares its y, so no change is reported.
    out += harlix.step(course, 102, 10, 0, 0.5f, 2.0f, 1).text;

    const std::string banner3 = kBanner + kBanner + kBanner;
    const std::string expected = banner3 +
                                 " - x:0.000000  y:10.000000  s:0.000000  t:0.500000\n"
                                 " - course 0.000000  90.000000\n"
                                 " *************** waypoint * 100.000000 10.000000 *** 0.000000 ********** 0 \n"
                                 "st:0.000001   tq:1.000000   br:0.000000\n"
                                 "dist:100.000000\n"
                                 " - x:5.000000  y:10.000000  s:10.000000  t:1.000000\n"
                                 " - course 0.000000  0.000000\n"
                                 "st:0.000001   tq:1.000000   br:0.000000\n"
                                 "dist:95.000000\n" +
                                 banner3 +
                                 " - x:96.000000  y:10.000000  s:182.000000  t:1.500000\n"
                                 " - course 0.000000  0.000000\n"
                                 "st:0.000001   tq:1.300000   br:0.000000\n"
                                 "dist:4.000000\n"
                                 " - x:102.000000  y:10.000000  s:12.000000  t:2.000000\n"
                                 " - course 0.000000  0.000000\n"
                                 "st:0.000001   tq:1.000000   br:0.000000\n"
                                 "dist:98.000000\n";
    EXPECT_EQ(out, expected);
}

TEST(Harlix, StraightAheadUsesTheStraightRadius) {
    Harlix harlix;
    Course course({{11943, 5, 0}});
    harlix.step(course, 1, 5, 0);
    // 11842 units per unit of time, straight toward a waypoint 100 ahead.
    const auto s = harlix.step(course, 11843, 5, 0);
    // Radius 9999999 at gain 1.5 (100 units away): practically no steering.
    EXPECT_NEAR(s.out.steer, arc_steer(9999999.0, 1.5), 1e-11);
    // The car runs faster than the arc's grip speed sqrt(14 * 9999999): the
    // torque (speed_arc - speed) * 0.15 falls below -1 and brakes by
    // -0.5 - 0.5 * torque, which gives speed_arc back.
    EXPECT_EQ(s.out.torque, 0.0f);
    ASSERT_GT(s.out.brakes, 0.0f);
    const double speed_arc = 11842 - (s.out.brakes + 0.5) / 0.075;
    EXPECT_NEAR(speed_arc, std::sqrt(14.0 * 9999999.0), 0.01);
    EXPECT_NEAR(speed_arc, 11832.16, 0.01);
}

// A waypoint at bearing atan2(3, 4) from a car heading 0 lies on an arc of
// radius dist / (2 sin(bearing)) = dist / 1.2.
TEST(Harlix, SteeringGainSwitchesOnlyAboveSixtyAndAboveOneHundredTwenty) {
    struct Case {
        float wx, wy;
        double dist, gain;
    };
    const Case cases[] = {
        {48, 36, 60, 1.0}, {48.8f, 36.6f, 61, 1.5}, {96, 72, 120, 1.5}, {96.8f, 72.6f, 121, 3.0},
        {24, 18, 30, 1.0}, {4, 3, 5, 1.0},  // a tight arc steers about 1.25: not limited to 1
    };
    Harlix harlix;
    for (const auto& c : cases) {
        Course course({{c.wx, c.wy, 0}});
        // A car at the origin never has a previous position: speed stays 0.
        const auto s = harlix.step(course, 0, 0, 0);
        EXPECT_NEAR(s.out.steer, arc_steer(c.dist / 1.2, c.gain), 2e-5) << "distance " << c.dist;
        EXPECT_EQ(line_starting(s.text, "dist:"), "dist:" + std::to_string(c.dist) + "\n");
    }
}

// The car moves along +x at `speed` while heading `skid` degrees off its
// motion; the waypoint lies 50 ahead on the line of motion.
TEST(Harlix, SkidResponses) {
    struct Case {
        float skid, speed;
        const char* line;  // expected skid line, or "" for none
        float torque;
        bool steer_cut;
    };
    const Case cases[] = {
        {20, 5, "SKID 2\n", 0.0f, true},        {20, 3, "", 1.0f, false}, {12, 5, "SKID 1\n", 0.5f, false},
        {7, 5, "SKID 0\n", 1.0f / 1.5f, false}, {4, 5, "", 1.0f, false},  {20, 3.01f, "SKID 2\n", 0.0f, true},
    };
    Harlix harlix;
    float x = 10;
    for (const auto& c : cases) {
        Course course({{x + c.speed + 50, 20, 0}});
        harlix.step(course, x, 20, c.skid);
        const auto s = harlix.step(course, x + c.speed, 20, c.skid);
        SCOPED_TRACE(std::to_string(c.skid) + " degrees at speed " + std::to_string(c.speed));
        const std::string skid_line = line_starting(s.text, "SKID ");
        EXPECT_EQ(skid_line, c.line);
        EXPECT_EQ(count_of(s.text, "SKID "), skid_line.empty() ? 0 : 1);
        EXPECT_NEAR(s.out.torque, c.torque, 1e-6);
        // The waypoint lies off the heading: the arc steers toward it (right).
        if (c.steer_cut) EXPECT_EQ(s.out.steer, 0.0f);
        else EXPECT_LT(s.out.steer, -0.01f);
        EXPECT_EQ(count_of(s.text, "SKIDDING"), 0);  // only above speed 10
        x += 1000;
    }
}

TEST(Harlix, SkiddingIsTracedAboveSpeedTen) {
    Harlix harlix;
    Course course({{300, 20, 0}});
    harlix.step(course, 100, 20, 7);
    EXPECT_EQ(line_starting(harlix.step(course, 110, 20, 7).text, " - course "), " - course 7.000000  0.000000\n");
    EXPECT_EQ(line_starting(harlix.step(course, 122, 20, 7).text, " - course "),
              " - course 7.000000  0.000000   SKIDDING!!!\n");
    EXPECT_EQ(line_starting(harlix.step(course, 134, 20, 4).text, " - course "), " - course 4.000000  0.000000\n");
}

// A waypoint far off the heading (84 degrees left, 50 away) sets the big-turn
// target speed sqrt(14 * 5 / tan(40 degrees)) * 1.2; driving faster than it
// gives a negative torque that turns into braking below -1.
TEST(Harlix, TorqueBelowMinusOneBrakes) {
    const double big_turn_speed = std::sqrt(14.0 * 5 / std::tan(40 * kRad)) * 1.2;
    ASSERT_NEAR(big_turn_speed, 10.96, 0.01);
    struct Case {
        double torque, brakes;
    };
    const Case cases[] = {{-3.0, 1.0}, {-1.5, 0.25}, {-0.5, 0.0}, {-1.0, 0.0}, {-2.5, 0.75}};
    Harlix harlix;
    float x = 10;
    for (const auto& c : cases) {
        const double speed = big_turn_speed - c.torque / 0.15;
        const float next_x = static_cast<float>(x + speed);
        Course course({{next_x + 5, 70, 0}});
        harlix.step(course, x, 20, 0);
        const auto s = harlix.step(course, next_x, 20, 0);
        SCOPED_TRACE("torque " + std::to_string(c.torque));
        EXPECT_EQ(count_of(s.text, "BIG TURN \n"), 1);
        EXPECT_EQ(s.out.torque, 0.0f);
        EXPECT_NEAR(s.out.brakes, c.brakes, 1e-4);
        // Left turn: the big-turn steering magnitude atan(70 / (0.9 speed)^2) / 40.
        const double slowed = 0.9 * (next_x - x);
        EXPECT_NEAR(s.out.steer, std::atan(70 / (slowed * slowed)) / kRad / 40, 1e-5);
        x += 1000;
    }
}

TEST(Harlix, ArrivalAddsTorqueAndHalvesBraking) {
    Harlix harlix;
    {
        // Full torque straight toward a waypoint 5 ahead leaves as 1.3.
        Course course({{6, 5, 0}});
        const auto s = harlix.step(course, 1, 5, 0);
        EXPECT_FLOAT_EQ(s.out.torque, 1.3f);
        EXPECT_EQ(s.out.brakes, 0.0f);
        EXPECT_EQ(line_starting(s.text, "st:"), "st:0.000001   tq:1.300000   br:0.000000\n");
    }
    {
        // 7 away at 45 degrees: arc radius 7 / (2 sin 45) and its grip speed
        // sqrt(14 r) are far below speed 30, so full braking, then halved.
        Course course({{1030 + 7 / std::sqrt(2.0f), 20 + 7 / std::sqrt(2.0f), 0}});
        harlix.step(course, 1000, 20, 0);
        const auto s = harlix.step(course, 1030, 20, 0);
        EXPECT_FLOAT_EQ(s.out.torque, 0.3f);
        EXPECT_FLOAT_EQ(s.out.brakes, 0.5f);
    }
}

// An arc of radius 25 (waypoint at bearing atan2(3, 4), 30 away) steers
// about 0.283; above speed 10 the torque may not exceed 0.17 / |steer|.
TEST(Harlix, SquealLimitCapsTorqueByTheSteering) {
    const double steer = arc_steer(25, 1.0);
    struct Case {
        float speed;
        double torque;
        int squeal_lines;
    };
    const Case cases[] = {{12, 0.17 / steer, 1}, {10, 1.0, 0}};
    Harlix harlix;
    float x = 1000;
    for (const auto& c : cases) {
        Course course({{x + c.speed + 24, 38, 0}});
        harlix.step(course, x, 20, 0);
        const auto s = harlix.step(course, x + c.speed, 20, 0);
        SCOPED_TRACE("speed " + std::to_string(c.speed));
        EXPECT_NEAR(s.out.steer, steer, 2e-5);
        EXPECT_NEAR(s.out.torque, c.torque, 1e-4);
        EXPECT_EQ(count_of(s.text, "CRISSEMENT\n"), c.squeal_lines);
        x += 1000;
    }
}

// Waypoint changes: both coordinates must differ from the stored ones; a
// waypoint whose x truncates to -40 is the start marker and restarts the count.
TEST(Harlix, WaypointChangesAndTheStartMarker) {
    const std::string separator = " ****************************************************************************\n";
    struct Case {
        float wx, wy;
        int index;       // expected count in the waypoint line, -1: no change reported
        bool separator;  // start marker line expected
    };
    const Case cases[] = {
        {5, 0, -1, false},  // y equals the stored 0 of a fresh load
        {100, 100, 0, false},
        {-39.9f, 50, 1, false},   // truncates to -39: not the marker
        {-39.9f, 70, -1, false},  // same x
        {-40.7f, 70, 0, true},    // truncates to -40
        {10, 70, -1, false},      // same y
        {10.5f, 10, 1, false},
        {-40.0f, 20, 0, true},
        {3e9f, 30, 1, false},  // beyond any int: simply not the marker
        {-std::numeric_limits<float>::infinity(), 40, 2, false},
        {std::numeric_limits<float>::quiet_NaN(), 50, 3, false},
        {-40.99f, 60, 0, true},
    };
    Harlix harlix;
    for (const auto& c : cases) {
        Course course({{c.wx, c.wy, 0}, {c.wx + 10, c.wy + 10, 0}});
        const auto s = harlix.step(course, 0, 0, 0);
        SCOPED_TRACE("waypoint " + std::to_string(c.wx) + ", " + std::to_string(c.wy));
        EXPECT_EQ(count_of(s.text, separator), c.separator ? 1 : 0);
        const std::string line = line_starting(s.text, " *************** waypoint * ");
        if (c.index < 0) {
            EXPECT_EQ(line, "");
            continue;
        }
        ASSERT_NE(line, "");
        const std::string tail = " ********** " + std::to_string(c.index) + " \n";
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
        if (c.separator) {
            EXPECT_LT(s.text.find(separator), s.text.find(line));
        }
    }
}

// The car 20 before the waypoint (100, 10), heading along +x; the next leg
// goes up to (100, 110).
TEST(Harlix, WaypointShiftWhenTheTurnsAlternate) {
    Harlix harlix;
    Course course({{100, 10, 0}, {100, 110, 0}, {200, 110, 0}});
    harlix.step(course, 79, 10, 0);
    const auto s = harlix.step(course, 80, 10, 0);
    EXPECT_EQ(line_starting(s.text, "cc:"), "cc:0.000000    cc:1.570796 \n");

    float c = 0, c1 = 0, b = 0, x0 = 0, y0 = 0;
    int end = 0;
    const std::string bis = line_starting(s.text, "c:");
    ASSERT_EQ(std::sscanf(bis.c_str(), "c:%f c1:%f b:%f  x0:%f  y0:%f\n%n", &c, &c1, &b, &x0, &y0, &end), 5) << bis;
    EXPECT_EQ(end, static_cast<int>(bis.size()));
    EXPECT_NEAR(c, 0, 1e-4);
    EXPECT_NEAR(c1, 90, 1e-4);
    EXPECT_NEAR(b, 135, 1e-4);  // between the way back (180) and the next leg (90)
    EXPECT_EQ(x0, 100.0f);
    EXPECT_EQ(y0, 10.0f);

    // dist 20 * sin(angle between waypoint 1 and waypoint 0 seen from the car)
    // is about 19.6, above the cap min((1 - 20/80) * 10, 5) = 5.
    float sx = 0, sy = 0, shift = 0, cap = 0;
    const std::string modif = line_starting(s.text, "MODIF WP");
    ASSERT_EQ(std::sscanf(modif.c_str(), "MODIF WP  x0:%f  y0:%f    op:%f  op2:%f\n%n", &sx, &sy, &shift, &cap, &end),
              4)
        << modif;
    EXPECT_EQ(end, static_cast<int>(modif.size()));
    EXPECT_NEAR(sx, 100 - 5 / std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(sy, 10 + 5 / std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(shift, 5, 1e-6);
    EXPECT_NEAR(cap, 5, 1e-6);

    // The trace, the arc and the distance follow the shifted waypoint.
    const double dist = std::hypot(sx - 80.0, sy - 10.0);
    float traced = 0;
    ASSERT_EQ(std::sscanf(line_starting(s.text, "dist:").c_str(), "dist:%f", &traced), 1);
    EXPECT_NEAR(traced, dist, 1e-4);
    const double bearing = std::atan2(sy - 10.0, sx - 80.0);
    EXPECT_NEAR(s.out.steer, arc_steer(dist / (2 * std::sin(bearing)), 1.0), 1e-4);
}

TEST(Harlix, WaypointShiftConditions) {
    struct Case {
        float heading;
        WAYPOINT after;  // waypoint 2
        int count;       // waypoints in the race
        float car_x;     // the car drives along y = 10 toward (100, 10)
        bool checked;    // the "cc:" line is printed
        bool shifted;
    };
    const Case cases[] = {
        {0, {200, 110, 0}, 3, 80, true, true},     // turns alternate
        {10, {100, 210, 0}, 3, 80, true, true},    // heading leans into the next turn
        {-10, {100, 210, 0}, 3, 80, true, false},  // heading leans away, turns agree
        {0, {200, 110, 0}, 3, 70.5f, true, true},  // 29.5 away
        {0, {200, 110, 0}, 3, 70, false, false},   // exactly 30 away
        {0, {200, 110, 0}, 2, 80, false, false},   // no waypoint 2 in the race
    };
    for (const auto& c : cases) {
        Harlix harlix;
        std::vector<WAYPOINT> waypoints = {{100, 10, 0}, {100, 110, 0}, c.after};
        waypoints.resize(static_cast<std::size_t>(c.count));
        Course race(waypoints);
        harlix.step(race, c.car_x - 1, 10, c.heading);
        const auto s = harlix.step(race, c.car_x, 10, c.heading);
        SCOPED_TRACE("heading " + std::to_string(c.heading) + " car x " + std::to_string(c.car_x));
        EXPECT_EQ(count_lines_starting(s.text, "cc:"), c.checked ? 1 : 0);
        EXPECT_EQ(count_of(s.text, "MODIF WP"), c.shifted ? 1 : 0);
        EXPECT_EQ(count_lines_starting(s.text, "c:"), c.shifted ? 1 : 0);
    }
}

// The car runs at 60 straight toward a waypoint 50 ahead; the entry after it
// turns 45 degrees right. As a real waypoint 1 that turn sets a low target
// speed (sqrt(14 * 50) * 1.5 * 0.5) and the car brakes; as an entry after the
// last waypoint it is ignored and the car drives on at full torque.
TEST(Harlix, EntriesAfterTheLastWaypointAreIgnored) {
    const WAYPOINT wp0{1110, 20, 0}, after{1115, 15, 0};
    struct Case {
        int count;
        float torque, brakes;
    };
    const Case cases[] = {{2, 0.0f, 1.0f}, {1, 1.0f, 0.0f}};
    for (const auto& c : cases) {
        Harlix harlix;
        Course course(c.count == 2 ? std::vector<WAYPOINT>{wp0, after} : std::vector<WAYPOINT>{wp0});
        course.set_tail({after});
        harlix.step(course, 1000, 20, 0);
        const auto s = harlix.step(course, 1060, 20, 0);
        SCOPED_TRACE("waypoints left " + std::to_string(c.count));
        EXPECT_EQ(count_lines_starting(s.text, "cc:"), 0);
        EXPECT_FLOAT_EQ(s.out.torque, c.torque);
        EXPECT_FLOAT_EQ(s.out.brakes, c.brakes);
    }
}

TEST(Harlix, ZeroTimeStepMeasuresNoSpeed) {
    Harlix harlix;
    Course course({{200, 10, 0}});
    harlix.step(course, 10, 10, 0, 0.5f, 0.5f);
    const auto s = harlix.step(course, 20, 10, 0, 0.0f, 0.5f);
    EXPECT_EQ(line_starting(s.text, " - x:"), " - x:20.000000  y:10.000000  s:0.000000  t:0.500000\n");
    EXPECT_TRUE(std::isfinite(s.out.torque));
    EXPECT_FLOAT_EQ(s.out.torque, 1.0f);
}

// Values far outside the contract must not hang the step or crash it.
TEST(Harlix, NonFiniteInputsFinishTheStep) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float headings[] = {-inf, inf, nan, -1e30f, 1e30f};
    for (float heading : headings) {
        Harlix harlix;
        Course course({{100, 10, 0}, {100, 110, 0}, {200, 110, 0}});
        harlix.step(course, 79, 10, heading);
        const auto s = harlix.step(course, 80, 10, heading);
        EXPECT_EQ(count_of(s.text, "dist:"), 1) << heading;
        EXPECT_FALSE(s.out.brakes < 0 || s.out.brakes > 1) << heading;
    }
}

TEST(Harlix, StateSurvivesResetAndInit) {
    Harlix harlix;
    harlix.init();
    Course course({{500, 500, 0}});
    harlix.step(course, 10, 10, 0);
    EXPECT_EQ(harlix.reset(), kBanner + kBanner + kBanner);
    EXPECT_EQ(harlix.init(), kBanner + kBanner + kBanner);
    // The new race measures its first speed from the last position, and the
    // same waypoint is not reported again.
    const auto s = harlix.step(course, 13, 14, 0);
    EXPECT_EQ(line_starting(s.text, " - x:"), " - x:13.000000  y:14.000000  s:5.000000  t:0.000000\n");
    EXPECT_EQ(line_starting(s.text, " *************** waypoint"), "");
}

}  // namespace

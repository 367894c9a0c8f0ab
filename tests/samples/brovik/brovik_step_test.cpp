// brovik's driving decision through the loader: bearing bands, danger level
// and braking curve, anticipation, the waypoint-change rule, blocked override.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "brovik_fixture.h"

using brovik_test::Brovik;
using brovik_test::logging_settings;
using brovik_test::Step;
using brovik_test::Table;
using karvona::test::Commands;
using karvona::test::Course;

namespace {

// The first leg of every course below runs from (100, 40) to (200, 50), a
// bearing of atan(0.1) = 5.7106 degrees: no coordinate is shared, so reaching
// (200, 50) is a waypoint change.
constexpr float kFirstLegHeading = 5.710593f;
const WAYPOINT kW0{100.0f, 40.0f, 0.0f};
const WAYPOINT kW1{200.0f, 50.0f, 0.0f};

// A point `back` units before (200, 50) on the first leg.
void before_w1(double back, float& x, float& y) {
    const double length = std::sqrt(100.0 * 100.0 + 10.0 * 10.0);
    x = static_cast<float>(200.0 - back * 100.0 / length);
    y = static_cast<float>(50.0 - back * 10.0 / length);
}

// Start of a race on the course, then the waypoint change to (200, 50) seen
// from far back and slowly (no danger mode yet).
std::vector<Step> reach_w1() {
    return {{0.1f, 0.1f, 0, 40.0f, 30.0f, 10.0f}, {100.0f, 100.1f, 1, 150.0f, 45.0f, kFirstLegHeading}};
}

// Two steps toward (200, 50) along the first leg: at `speed`, ending `dist`
// units before it, the car's heading `offset` degrees off the line of sight.
void approach_w1(std::vector<Step>& steps, double speed, double dist, float offset = 0, unsigned char blocked = 0) {
    float x0, y0, x1, y1;
    before_w1(dist + speed * 0.1, x0, y0);
    before_w1(dist, x1, y1);
    steps.push_back({10.0f, 110.0f, 1, x0, y0, kFirstLegHeading - offset});
    steps.push_back({0.1f, 110.1f, 1, x1, y1, kFirstLegHeading - offset, blocked});
}

Course course_with_w2(float dx, float dy) {
    return Course({kW0, kW1, {200.0f + dx, 50.0f + dy, 0.0f}, {400.0f, 200.0f, 0.0f}, {500.0f, 200.0f, 0.0f}});
}

// Turn of 30.004 degrees at (200, 50) onto a leg of 39.989 units.
Course turn_30_onto_40() { return course_with_w2(32.46875f, 23.34375f); }
// Turn of 90.03 degrees onto a leg of 20.0 units.
Course turn_90_onto_20() { return course_with_w2(-2.0f, 19.9f); }

}  // namespace

TEST(BrovikStep, BearingBandsSetSteeringTorqueAndHint) {
    struct Case {
        double bearing, speed;
        float steer, torque;
        const char* hint;
    };
    const float low1 = 5 * 0.01f, low2 = 5 * 0.01f;  // AzS1MoLw, AzS2MoLw: 5 x 0.01 in single precision
    const std::vector<Case> cases = {
        {170, 12, 1.0f, 0.0f, "DemiTour"},   {170, 8, 1.0f, 0.2f, "DemiTour"},
        {-170, 12, 1.0f, 0.0f, "DemiTour"},  {50, 9, 1.0f, 0.1f, "HugeAngle"},
        {-50, 9, -1.0f, 0.1f, "HugeAngle"},  {50, 11, 1.0f, 0.0f, "HugeAngle"},
        {35, 20, 0.875f, low1, "BigAngle"},  {-35, 10, -0.875f, 0.25f, "BigAngle"},
        {20, 10, 0.5f, 0.5f, "MediumAngle"}, {-20, 25, -0.5f, low2, "MediumAngle"},
        {10, 30, 0.25f, 1.0f, ""},           {-10, 5, -0.25f, 1.0f, ""},
    };
    Brovik brovik;
    brovik.store_settings(logging_settings(2, brovik.scratch()));
    brovik.init();
    // One waypoint 50 units ahead of the car's second position; the first
    // position sets the speed. No leg before it and more than 9 units left:
    // no anticipation. Below the speed 100 no danger mode.
    Course course({{500.0f, 500.0f, 0.0f}});
    std::vector<Commands> got;
    for (const Case& c : cases) {
        const float heading = static_cast<float>(-c.bearing);
        brovik.step(1.0f, 1.0f, course.context(450.0f - static_cast<float>(c.speed), 500.0f, heading));
        got.push_back(brovik.step(1.0f, 2.0f, course.context(450.0f, 500.0f, heading)));
    }
    brovik.cleanup();
    const Table trace(brovik.scratch() / "trace.txt");
    ASSERT_EQ(trace.rows(), 2 * cases.size());
    EXPECT_EQ(trace.cell(0, "Hint"), "Blocked");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "bearing " << c.bearing << " at speed " << c.speed);
        EXPECT_FLOAT_EQ(got[i].steer, c.steer);
        EXPECT_EQ(got[i].torque, c.torque);
        EXPECT_EQ(got[i].brakes, 0.0f);
        EXPECT_EQ(trace.cell(2 * i + 1, "Hint"), c.hint);
        EXPECT_NEAR(trace.number(2 * i + 1, "Speed"), c.speed, 1e-4);
    }
}

TEST(BrovikStep, FirstStepAfterResetIsTheBlockedStart) {
    Brovik brovik;
    brovik.store_settings(logging_settings(2, brovik.scratch()));
    brovik.init();
    Course course = turn_90_onto_20();
    brovik.drive(course, {{0.1f, 0.1f, 0, 40.0f, 30.0f, 170.0f}});  // a first race
    brovik.reset();
    const Commands first = brovik.drive(course, {{0.1f, 0.2f, 0, 60.0f, 30.0f, 170.0f}})[0];
    EXPECT_EQ(first.torque, 1.0f);
    EXPECT_EQ(first.steer, 0.0f);
    EXPECT_EQ(first.brakes, 0.0f);
    brovik.cleanup();
    const Table trace(brovik.scratch() / "trace.txt");
    ASSERT_EQ(trace.rows(), 1u) << "the reset truncated the trace";
    EXPECT_EQ(trace.cell(0, "WP num"), "0");
    EXPECT_EQ(trace.cell(0, "Speed"), "0.00000");
    EXPECT_EQ(trace.cell(0, "Hint"), "Blocked");
    EXPECT_EQ(trace.cell(0, "Danger"), "0");
    EXPECT_EQ(trace.cell(0, "SpdMax"), "100.00000");
}

TEST(BrovikStep, DangerLevelComesFromTheTurnAndTheNextLeg) {
    struct Case {
        const char* what;
        Course course;
        double turn_low, turn_high;
        const char *az_danger, *ln_danger, *danger, *spd_max;
    };
    // 30 degrees: 300/60 = 5; (50 - 40)*10/25 = 4; (5 + 4)*10/20 = 4; 15 + 20*6/9.
    // 90 degrees: above 60 gives 10; below 25 units gives 10; 200/20 = 10; 15.
    std::vector<Case> cases;
    cases.push_back({"30 onto 40", turn_30_onto_40(), 30.0, 30.01, "5", "4", "4", "28.33333"});
    cases.push_back({"90 onto 20", turn_90_onto_20(), 90.0, 90.05, "10", "10", "10", "15.00000"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Brovik brovik;
        brovik.store_settings(logging_settings(2, brovik.scratch()));
        brovik.init();
        brovik.drive(c.course, reach_w1());
        brovik.cleanup();
        const Table trace(brovik.scratch() / "trace.txt");
        ASSERT_EQ(trace.rows(), 2u);
        EXPECT_EQ(trace.cell(0, "Danger"), "0") << "the first waypoint of a race is driven without danger";
        EXPECT_GT(trace.number(1, "AzWpNxt"), c.turn_low);
        EXPECT_LT(trace.number(1, "AzWpNxt"), c.turn_high);
        EXPECT_EQ(trace.cell(1, "AzDanger"), c.az_danger);
        EXPECT_EQ(trace.cell(1, "LnDanger"), c.ln_danger);
        EXPECT_EQ(trace.cell(1, "Danger"), c.danger);
        EXPECT_EQ(trace.cell(1, "SpdMax"), c.spd_max);
    }
}

TEST(BrovikStep, SpeedTableEntrySwitchesDangerModeOn) {
    struct Case {
        const char* what;
        Course course;
        double dist;   // before the waypoint; gives the braking index
        double speed;  // against the table entry at that index
        bool danger;
    };
    // Level 10: entry 1 is 15 x 1.0204081632653061 = 15.3061 (index (6.8-6)/v*30 = 1).
    // Level 4: entry 3 is 28.3333 x 1.0204081632653061^3 = 30.1037 (index (9.5-6)/v*30 = 3).
    std::vector<Case> cases;
    cases.push_back({"level 10 above entry 1", turn_90_onto_20(), 6.8, 15.4, true});
    cases.push_back({"level 10 below entry 1", turn_90_onto_20(), 6.8, 15.2, false});
    cases.push_back({"level 4 above entry 3", turn_30_onto_40(), 9.5, 30.3, true});
    cases.push_back({"level 4 below entry 3", turn_30_onto_40(), 9.5, 30.0, false});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Brovik brovik;
        brovik.init();
        std::vector<Step> steps = reach_w1();
        approach_w1(steps, c.speed, c.dist);
        const Commands last = brovik.drive(c.course, steps).back();
        if (c.danger) {
            EXPECT_EQ(last.torque, 0.0f);
            EXPECT_EQ(last.brakes, 1.0f) << "aligned within Slow/AzMax: brakes";
        } else {
            EXPECT_EQ(last.torque, 1.0f);
            EXPECT_EQ(last.brakes, 0.0f);
        }
        brovik.cleanup();
    }
}

TEST(BrovikStep, DangerModeEndsOnceBelowSpdMaxAndBrakesOnlyWhenAligned) {
    Brovik brovik;
    brovik.store_settings(logging_settings(2, brovik.scratch()));
    brovik.init();
    Course course = turn_90_onto_20();  // SpdMax 15
    std::vector<Step> steps = reach_w1();
    approach_w1(steps, 15.4, 6.8);  // on at 15.4, and stays on: not below 15
    float x, y;
    before_w1(5.4, x, y);  // 14 units per second: this step still brakes, then it is off
    steps.push_back({0.1f, 110.2f, 1, x, y, kFirstLegHeading});
    before_w1(4.0, x, y);  // past the braking point: not on again
    steps.push_back({0.1f, 110.3f, 1, x, y, kFirstLegHeading});
    const std::vector<Commands> got = brovik.drive(course, steps);
    EXPECT_EQ(got[3].brakes, 1.0f);
    EXPECT_EQ(got[4].torque, 0.0f);
    EXPECT_EQ(got[4].brakes, 1.0f);
    EXPECT_EQ(got[5].torque, 1.0f);
    EXPECT_EQ(got[5].brakes, 0.0f);

    // 20 degrees off the line of sight (at least Slow/AzMax 15): danger mode
    // cuts the torque but leaves the brakes as presented.
    brovik.reset();
    steps = reach_w1();
    approach_w1(steps, 15.4, 6.8, 20.0f);
    const Commands off_line = brovik.drive(course, steps).back();
    EXPECT_EQ(off_line.torque, 0.0f);
    EXPECT_EQ(off_line.brakes, 0.0f);
    brovik.cleanup();

    const Table trace(brovik.scratch() / "trace.txt");
    ASSERT_EQ(trace.rows(), 4u);
    EXPECT_EQ(trace.cell(3, "Hint"), "Danger");
}

TEST(BrovikStep, SpeedOfTenOrLessNeverEntersDangerMode) {
    Brovik brovik("[Slow]\nDgSpMin=5\n");  // level 10: SpdMax 5, entry 1 is 5.10
    brovik.init();
    Course course = turn_90_onto_20();
    for (const double speed : {9.9, 10.5}) {
        SCOPED_TRACE(speed);
        brovik.reset();
        std::vector<Step> steps = reach_w1();
        approach_w1(steps, speed, 6.5);
        const Commands last = brovik.drive(course, steps).back();
        EXPECT_EQ(last.torque, speed > 10 ? 0.0f : 1.0f);
        EXPECT_EQ(last.brakes, speed > 10 ? 1.0f : 0.0f);
    }
    brovik.cleanup();
}

TEST(BrovikStep, BlockedOverridesDangerMode) {
    Brovik brovik;
    brovik.store_settings(logging_settings(2, brovik.scratch()));
    brovik.init();
    Course course = turn_90_onto_20();
    std::vector<Step> steps = reach_w1();
    approach_w1(steps, 15.4, 6.8, 3.0f, 1);
    const Commands last = brovik.drive(course, steps).back();
    EXPECT_EQ(last.torque, 1.0f);
    EXPECT_EQ(last.steer, 0.0f);
    EXPECT_EQ(last.brakes, 0.0f);
    brovik.cleanup();
    const Table trace(brovik.scratch() / "trace.txt");
    EXPECT_EQ(trace.cell(3, "Hint"), "Blocked");
    EXPECT_EQ(trace.cell(3, "bIsBlocked"), "1");
}

TEST(BrovikStep, WaypointSharingOneCoordinateIsNoChange) {
    // (200, 70) has the x of (200, 50): the turn data and danger mode of
    // (200, 50) carry on when the window moves to it.
    Course course({kW0, kW1, {200.0f, 70.0f, 0.0f}, {300.0f, 170.0f, 0.0f}, {400.0f, 170.0f, 0.0f}});
    Brovik brovik;
    brovik.store_settings(logging_settings(2, brovik.scratch()));
    brovik.init();
    std::vector<Step> steps = reach_w1();
    approach_w1(steps, 15.4, 6.8);
    float x, y;
    before_w1(5.2, x, y);  // 16 units per second, current waypoint now (200, 70)
    steps.push_back({0.1f, 110.2f, 2, x, y, kFirstLegHeading});
    const std::vector<Commands> got = brovik.drive(course, steps);
    EXPECT_EQ(got[4].torque, 0.0f) << "danger mode was not switched off by a change";
    brovik.cleanup();

    const Table trace(brovik.scratch() / "trace.txt");
    ASSERT_EQ(trace.rows(), 5u);
    for (const char* column : {"AzWpNxt", "AzDanger", "LenWpNxt", "LnDanger", "Danger", "SpdMax", "WP num"})
        EXPECT_EQ(trace.cell(4, column), trace.cell(3, column)) << column;
    EXPECT_EQ(trace.cell(4, "Danger"), "10");
    EXPECT_EQ(trace.cell(4, "WpY"), "70.00000");
    EXPECT_EQ(trace.cell(4, "Hint"), "Danger");
}

TEST(BrovikStep, TwoOrFewerWaypointsLeftUseNoNextWaypoint) {
    for (const int waypoints : {2, 3}) {  // at (200, 50): nWpCount 1 and 2
        SCOPED_TRACE(waypoints);
        std::vector<WAYPOINT> points = {kW0, kW1, {300.0f, 100.0f, 0.0f}};
        points.resize(static_cast<std::size_t>(waypoints));
        Course course(points);
        Brovik brovik;
        brovik.store_settings(logging_settings(2, brovik.scratch()));
        brovik.init();
        // Within 9 units on a short leg the bearing is pushed 1 degree away from zero.
        float x, y;
        before_w1(8.0, x, y);
        std::vector<Step> steps = reach_w1();
        steps.push_back({10.0f, 110.0f, 1, x, y, kFirstLegHeading - 5.0f});
        steps.push_back({10.0f, 120.0f, 1, x, y, kFirstLegHeading + 5.0f});
        const std::vector<Commands> got = brovik.drive(course, steps);
        EXPECT_NEAR(got[2].steer, 6.0 / 40.0, 1e-5);
        EXPECT_NEAR(got[3].steer, -6.0 / 40.0, 1e-5);
        brovik.cleanup();

        const Table trace(brovik.scratch() / "trace.txt");
        for (const char* column : {"AzWpNxt", "LenWpNxt", "NtX", "NtY", "NtHead", "WpAzNext"})
            EXPECT_EQ(trace.cell(1, column), "0.00000") << column;
        EXPECT_EQ(trace.cell(1, "Danger"), "0");
        EXPECT_EQ(trace.cell(1, "SpdMax"), "100.00000");
        EXPECT_NEAR(trace.number(2, "WpAz"), 6.0, 1e-4) << "the trace records the corrected bearing";
    }
}

TEST(BrovikStep, LongLegAnticipationBendsTheBearingAwayFromTheNextLeg) {
    // At (300, 60) the leg behind is 100.5 units (at least D = 2 x 20 + 6 =
    // 46), so the correction |WpAzNext| / 4 x ramp applies closer than 46
    // units: the ramp is (dist - 6) / 20 up to 26 units and (46 - dist) / 20
    // beyond, and turns negative closer than 6. The car heads straight at
    // (300, 60) (WpAz 0); the next waypoint is 30 units from the car,
    // `next` degrees off its heading: to the left (40) the bearing is bent
    // right, to the right (-40) left. The leg after (300, 60) is short, so
    // only the leg behind decides which rule applies: within 9 units too it
    // is the ramp, not the short leg's 1 degree.
    struct Case {
        double dist, next, wp_az;
    };
    const std::vector<Case> cases = {
        {26, 40, -10},  {26, -40, 10}, {16, 40, -5}, {36, 40, -5},
        {45, 40, -0.5}, {47, 40, 0},   {4, 40, 1},   {8.5, 40, -1.25},
    };
    const float heading = kFirstLegHeading;
    const double h = heading / 57.29577951308232;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dist << " units out, next waypoint at " << c.next);
        const float car_x = static_cast<float>(300.0 - c.dist * std::cos(h));
        const float car_y = static_cast<float>(60.0 - c.dist * std::sin(h));
        const double a = h + c.next / 57.29577951308232;
        const WAYPOINT w3{static_cast<float>(car_x + 30.0 * std::cos(a)),
                          static_cast<float>(car_y + 30.0 * std::sin(a)), 0.0f};
        Course course({kW0, kW1, {300.0f, 60.0f, 0.0f}, w3, {600.0f, 600.0f, 0.0f}, {700.0f, 600.0f, 0.0f}});
        Brovik brovik;
        brovik.store_settings(logging_settings(2, brovik.scratch()));
        brovik.init();
        // Slowly (speed at most 10: no danger mode) to (200, 50), then to (300, 60).
        std::vector<Step> steps = reach_w1();
        steps.push_back({100.0f, 200.0f, 2, 250.0f, 55.0f, heading});
        steps.push_back({100.0f, 300.0f, 2, car_x, car_y, heading});
        const std::vector<Commands> got = brovik.drive(course, steps);
        EXPECT_NEAR(got.back().steer, c.wp_az / 40.0, 1e-4);
        brovik.cleanup();
        const Table trace(brovik.scratch() / "trace.txt");
        EXPECT_NEAR(trace.number(3, "WpAz"), c.wp_az, 1e-3) << "the trace records the corrected bearing";
        EXPECT_EQ(trace.cell(3, "Hint"), "");
    }
}

TEST(BrovikStep, BrakesAreWrittenOnlyByDangerModeAndTheBlockedOverride) {
    // The host presents brakes of 0.5 here: a step that does not brake leaves
    // them, danger mode off the line of sight (20 degrees, at least
    // Slow/AzMax) leaves them too, aligned danger mode writes 1, blocked 0.
    struct Case {
        const char* what;
        double speed;
        float offset;
        unsigned char blocked;
        float torque, brakes;
    };
    const std::vector<Case> cases = {
        {"no danger", 15.2, 0.0f, 0, 1.0f, 0.5f},
        {"danger off the line", 15.4, 20.0f, 0, 0.0f, 0.5f},
        {"danger aligned", 15.4, 0.0f, 0, 0.0f, 1.0f},
        {"blocked", 15.4, 0.0f, 1, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Brovik brovik;
        brovik.init();
        Course course = turn_90_onto_20();  // SpdMax 15, entry 1 of the table 15.31
        std::vector<Step> steps = reach_w1();
        approach_w1(steps, c.speed, 6.8, c.offset, c.blocked);
        const Step last = steps.back();
        steps.pop_back();
        brovik.drive(course, steps);
        VEHICLE_CONTEXT ctx = course.context(last.x, last.y, last.heading, last.current, last.blocked);
        float torque = 0.7f, steer = 0.7f, brakes = 0.5f;
        brovik.plugin().api().progress(last.dt, last.t, &ctx, &torque, &steer, &brakes);
        EXPECT_EQ(torque, c.torque);
        EXPECT_EQ(brakes, c.brakes);
        brovik.cleanup();
    }
}

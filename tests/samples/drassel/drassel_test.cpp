// drassel through the loader: its exports, the two regimes of its lookup
// tables, the route table kept across waypoint passes, and the edges of a
// race (one waypoint left, none left, a race started without Reset).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "karvona_test.h"

namespace {

using karvona::test::Commands;
using karvona::test::Course;

constexpr double kPi = 3.141592653589793;

double radians(double degrees) { return degrees * kPi / 180.0; }

// A freshly loaded drassel, initialised; cleaned up at the end.
class Drassel : public ::testing::Test {
protected:
    Drassel() : plugin_(karvona::test::load_fresh("drassel")) { api().init(); }
    ~Drassel() override { api().cleanup(); }

    const karvona::loader::ControllerApi& api() const { return plugin_.api(); }
    Commands step(VEHICLE_CONTEXT ctx, float dt) { return karvona::test::step(plugin_, dt, 0.0f, ctx); }

    karvona::loader::Plugin plugin_;
};

// ---- two-step scenes: the first step builds the table, the second is measured

struct Scene {
    std::vector<WAYPOINT> waypoints;  // w0, w1
    float x = 0.0f, y = 0.0f, heading = 0.0f;
    float v = 0.0f;  // speed measure of the measured step
    unsigned char blocked = 0;
};

// The car at the origin; w0 straight along +x at squared distance d0, so that
// relBearing is exactly -heading; w1 at squared distance d1 from w0, turning
// by a1 from the first leg.
Scene polar(double a0, double d0, double a1, double d1, float v, unsigned char blocked = 0) {
    const float r0 = static_cast<float>(std::sqrt(d0));
    const float r1 = static_cast<float>(std::sqrt(d1));
    Scene s;
    s.waypoints = {
        {r0, 0.0f, 0.0f},
        {r0 + r1 * static_cast<float>(std::cos(radians(a1))), r1 * static_cast<float>(std::sin(radians(a1))), 0.0f}};
    s.heading = static_cast<float>(-a0);
    s.v = v;
    s.blocked = blocked;
    return s;
}

// The same scene turned about the car by `degrees`: the waypoints and the
// heading turn with it, so relBearing and nextTurn stay as they were, but the
// raw bearing differences may have to be folded to show it.
Scene rotated(Scene s, double degrees) {
    const double c = std::cos(radians(degrees)), sn = std::sin(radians(degrees));
    for (WAYPOINT& w : s.waypoints) {
        const double x = w.x, y = w.y;
        w.x = static_cast<float>(x * c - y * sn);
        w.y = static_cast<float>(x * sn + y * c);
    }
    s.heading = static_cast<float>(s.heading + degrees);
    return s;
}

// Runs a scene on a new race: the previous step stands v units behind the
// car along x with timeDelta v, so that the squared displacement over the
// time step is exactly v.
Commands measure(const karvona::loader::Plugin& plugin, const Scene& s) {
    plugin.api().reset();
    Course course(s.waypoints);
    VEHICLE_CONTEXT before = course.context(s.x - s.v, s.y, s.heading);
    karvona::test::step(plugin, 1.0f, 0.0f, before);
    VEHICLE_CONTEXT now = course.context(s.x, s.y, s.heading, 0, s.blocked);
    return karvona::test::step(plugin, s.v > 0.0f ? s.v : 1.0f, 1.0f, now);
}

struct Case {
    const char* what;
    Scene scene;
    float torque, brakes, steer;
};

TEST_F(Drassel, TablesFactorsAndSteeringLimit) {
    const Case cases[] = {
        // Aligned regime (|relBearing| < 10).
        {"aligned and far: full drive", polar(5, 5000, 60, 100, 16), 1.0f, 0.0f, 0.125f},
        {"|a1| >= 50, short next leg: f 0, g 0.6", polar(0, 400, 55, 100, 16), 0.0f, 0.36f, 0.0f},
        {"|a1| >= 50, long next leg: f 0, g 0.6", polar(0, 400, -55, 8000, 16), 0.0f, 0.36f, 0.0f},
        {"|a1| < 20 at v >= 24: zero result, torque 0.5", polar(0, 400, 15, 1000, 25), 0.5f, 0.0f, 0.0f},
        {"speed factor 0.4", polar(2, 400, 35, 2000, 16), 0.84f, 0.06f, 0.05f},
        {"speed factor -0.6", polar(2, 400, 35, 2000, 20), 0.24f, 0.16f, 0.05f},
        {"block 2, first row", polar(-3, 400, 25, 600, 16), 0.7f, 0.06f, -0.075f},
        {"block 4, fourth row", polar(0, 400, -45, 4000, 16), 0.84f, 0.18f, 0.0f},
        {"v >= 50, small bearing: steering under the limit", polar(6, 400, 0, 1000, 100), 0.5f, 0.0f, 0.15f},
        {"blocked, aligned: torque 1, brakes kept", polar(2, 400, 35, 2000, 20, 1), 1.0f, 0.16f, 0.05f},
        // Folded once: heading 358 sees the waypoint at -358, that is 2; a
        // first leg at 175 and a next leg at -150 turn by -325, that is 35.
        {"relBearing folded once", polar(-358, 400, 35, 2000, 16), 0.84f, 0.06f, 0.05f},
        {"relBearing folded once, other side", polar(358, 400, 35, 2000, 16), 0.84f, 0.06f, -0.05f},
        {"nextTurn folded once", rotated(polar(2, 400, 35, 2000, 16), 175), 0.84f, 0.06f, 0.05f},
        // Misaligned regime (|relBearing| >= 10).
        {"|a0| exactly 10 is misaligned", polar(10, 400, 0, 400, 16), 0.4f, 0.0f, 0.25f},
        {"|a0| exactly -10 is misaligned", polar(-10, 400, 0, 400, 16), 0.4f, 0.0f, -0.25f},
        {"|a0| exactly 10 and far: misaligned, not full drive", polar(10, 5000, 0, 400, 25), 0.5f, 0.0f, 0.25f},
        {"|a0| 9.99 is aligned", polar(9.99, 400, 0, 400, 16), 1.0f, 0.0f, 9.99f / 40.0f},
        {"v exactly 4 is block 1", polar(20, 400, 0, 400, 4), 0.51f, 0.06f, 0.5f},
        {"v 3.5 is block 0", polar(20, 400, 0, 400, 3.5f), 0.85f, 0.0f, 0.5f},
        {"|a0| >= 90 at v < 4: zero result, torque 1", polar(120, 400, 0, 400, 3.5f), 1.0f, 0.0f, 0.944f},
        {"zero result at v exactly 4: torque 0.5", polar(120, 2000, 0, 400, 4), 0.5f, 0.0f, 0.936f},
        {"|a0| >= 90 at v >= 24: brakes 2 limited to 1", polar(-100, 400, 0, 400, 25), 0.0f, 1.0f, -0.6f},
        {"blocked while braking: torque 1", polar(-100, 400, 0, 400, 25, 1), 1.0f, 1.0f, -0.6f},
        {"heading factor 0", polar(40, 2000, 0, 400, 12), 0.5f, 0.1f, 0.808f},
        {"heading factor -0.5", polar(50, 2000, 0, 400, 12), 0.25f, 0.15f, 0.808f},
        {"heading factor 0.7, block 5", polar(20, 4000, 0, 400, 20), 0.68f, 0.15f, 0.5f},
        {"heading factor -0.7", polar(70, 1000, 0, 400, 6), 0.3f, 0.0f, 0.904f},
        {"heading factor -0.8", polar(-80, 800, 0, 400, 9), 0.1f, 0.36f, -0.856f},
        {"|a0| exactly 15 takes factor 0.7; v >= 50: limit 0.2", polar(15, 400, 0, 400, 100), 0.0f, 0.3f, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Commands out = measure(plugin_, c.scene);
        EXPECT_NEAR(out.torque, c.torque, 1e-6);
        EXPECT_NEAR(out.brakes, c.brakes, 1e-6);
        EXPECT_NEAR(out.steer, c.steer, 1e-6);
    }
}

TEST_F(Drassel, SquaredDistanceExactly3500TakesTheAlignedTable) {
    // 50^2 + y^2 is exactly 3500 in single and in double precision.
    const float y3500 = 0x1.f9f6e4p+4f;
    ASSERT_EQ(static_cast<float>(50.0 * 50.0 + double(y3500) * y3500), 3500.0f);
    ASSERT_EQ(50.0f * 50.0f + y3500 * y3500, 3500.0f);

    auto scene = [](float wy) {
        Scene s;
        const double leg = std::atan2(double(wy), 50.0);  // about 32.3 degrees
        s.waypoints = {{50.0f, wy, 0.0f},
                       {50.0f + 20.0f * static_cast<float>(std::cos(leg + kPi / 2)),
                        wy + 20.0f * static_cast<float>(std::sin(leg + kPi / 2)), 0.0f}};  // next turn 90
        s.heading = 32.0f;
        s.v = 16.0f;
        return s;
    };
    // Aligned table, block 5: f 0, g 0.6, speed factor 0.4.
    Commands out = measure(plugin_, scene(y3500));
    EXPECT_FLOAT_EQ(out.torque, 0.0f);
    EXPECT_FLOAT_EQ(out.brakes, 0.36f);
    // A little farther: beyond 3500, full drive.
    const float beyond = y3500 + 0.0001f;
    ASSERT_GT(static_cast<float>(50.0 * 50.0 + double(beyond) * beyond), 3500.0f);
    out = measure(plugin_, scene(beyond));
    EXPECT_FLOAT_EQ(out.torque, 1.0f);
    EXPECT_FLOAT_EQ(out.brakes, 0.0f);
}

TEST_F(Drassel, NextLegExactlyOnARowKeyFallsToTheNextRow) {
    // Aligned, next turn atan(20/40) = 26.6 (block 2), speed factor -0.6.
    auto scene = [](float w1x) {
        Scene s;
        s.waypoints = {{20.0f, 0.0f, 0.0f}, {w1x, 20.0f, 0.0f}};
        s.v = 20.0f;
        return s;
    };
    Commands out = measure(plugin_, scene(60.0f));  // d1 = 40^2 + 20^2 = 2000: row 3 (0.9, 0.1)
    EXPECT_FLOAT_EQ(out.torque, 0.36f);
    EXPECT_FLOAT_EQ(out.brakes, 0.16f);
    out = measure(plugin_, scene(59.9f));  // d1 just below 2000: row 2 (0.8, 0.1)
    EXPECT_FLOAT_EQ(out.torque, 0.32f);
    EXPECT_FLOAT_EQ(out.brakes, 0.16f);
}

TEST_F(Drassel, NearlyVerticalLineOfSight) {
    struct Sight {
        const char* what;
        WAYPOINT w0;
        float heading;
        float steer;  // NaN: only the sign is checked (negative)
    };
    const float kNegative = std::numeric_limits<float>::quiet_NaN();
    const Sight sights[] = {
        {"|dx| 0.00005 counts as straight up", {0.00005f, 10.0f, 0.0f}, 90.0f, 0.0f},
        {"|dx| 0.001 uses atan2", {0.001f, 10.0f, 0.0f}, 90.0f, kNegative},
        {"straight down", {0.0f, -10.0f, 0.0f}, -90.0f, 0.0f},
        {"the car's own place counts as straight down", {0.0f, 0.0f, 0.0f}, -80.0f, -0.25f},
    };
    for (const Sight& s : sights) {
        SCOPED_TRACE(s.what);
        Scene scene;
        scene.waypoints = {s.w0, {s.w0.x + 10.0f, s.w0.y, 0.0f}};
        scene.heading = s.heading;
        const Commands out = measure(plugin_, scene);
        if (std::isnan(s.steer)) {
            EXPECT_LT(out.steer, 0.0f);
            EXPECT_GT(out.steer, -0.001f);
        } else {
            EXPECT_FLOAT_EQ(out.steer, s.steer);
        }
    }
}

TEST_F(Drassel, FirstStepAndMissingPreviousPosition) {
    // Misaligned by -100 with 400 squared units to go: at v = 0 the table
    // gives nothing and the car gets full drive; at v = 25 it brakes fully.
    Course course({{25.0f, 0.0f, 0.0f}, {45.0f, 0.0f, 0.0f}});
    auto second_step = [&](float fromX, float fromY, float dt, bool reset_between) {
        api().reset();
        step(course.context(fromX, fromY, 100.0f), 1.0f);
        if (reset_between) api().reset();
        return step(course.context(5.0f, 0.0f, 100.0f), dt);
    };
    struct Row {
        const char* what;
        Commands out;
        float torque, brakes, steer;
    };
    const Row rows[] = {
        {"moved 5 in one time unit: v = 25", second_step(0.0f, 0.0001f, 1.0f, false), 0.0f, 1.0f, -0.6f},
        {"previous position exactly (0, 0): v = 0", second_step(0.0f, 0.0f, 1.0f, false), 1.0f, 0.0f, -1.0f},
        {"after Reset: v = 0", second_step(0.0f, 0.0001f, 1.0f, true), 1.0f, 0.0f, -1.0f},
        {"timeDelta 0 measures nothing", second_step(0.0f, 0.0001f, 0.0f, false), 1.0f, 0.0f, -1.0f},
        {"negative timeDelta measures nothing", second_step(0.0f, 0.0001f, -1.0f, false), 1.0f, 0.0f, -1.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_FLOAT_EQ(r.out.torque, r.torque);
        EXPECT_FLOAT_EQ(r.out.brakes, r.brakes);
        EXPECT_FLOAT_EQ(r.out.steer, r.steer);
    }
}

TEST_F(Drassel, PassingAWaypointShiftsTheTableAndRefreshesTheNextTurn) {
    // Legs: w0 -> w1 along +x, w1 -> w2 at 45 degrees (squared length 1800).
    Course course({{100, 100, 0}, {140, 100, 0}, {170, 130, 0}, {200, 130, 0}});
    // Just past w0, 30 units before w1 and facing it from 20 degrees.
    const float x = 140.0f - 30.0f * static_cast<float>(std::cos(radians(20)));
    const float y = 100.0f - 30.0f * static_cast<float>(std::sin(radians(20)));
    step(course.context(x - 4.0f, y, 20.0f), 1.0f);
    const Commands out = step(course.context(x, y, 20.0f, 1), 1.0f);
    // Next turn 45 - 20 = 25 (block 2), next leg 1800 (row 2: 0.8, 0.1),
    // v = 16 (speed factor 0.4). With the stale turn of 45 it would be
    // block 4 (0.4, 0.3).
    EXPECT_FLOAT_EQ(out.torque, 1.0f);
    EXPECT_NEAR(out.brakes, 0.06f, 1e-6);
    EXPECT_NEAR(out.steer, 0.0f, 1e-5);
}

TEST_F(Drassel, APassIsSeenInEitherCoordinate) {
    // w0 -> w1 along one axis, then a 90-degree turn at w1 onto a leg of
    // squared length 900. Just past w0 the car faces w1 (relBearing 0, 900
    // to go): the true next turn gives block 5 (0, 0.6); the leg just passed
    // would give block 0 and full drive.
    struct Leg {
        const char* what;
        std::vector<WAYPOINT> waypoints;
        float beforeX, beforeY, x, y, heading;
    };
    const Leg legs[] = {
        {"waypoints with the same x", {{100, 100, 0}, {100, 160, 0}, {130, 160, 0}}, 100, 90, 100, 130, 90},
        {"waypoints with the same y", {{100, 100, 0}, {160, 100, 0}, {160, 130, 0}}, 90, 100, 130, 100, 0},
    };
    for (const Leg& leg : legs) {
        SCOPED_TRACE(leg.what);
        api().reset();
        Course course(leg.waypoints);
        step(course.context(leg.beforeX, leg.beforeY, leg.heading), 1.0f);
        const Commands out = step(course.context(leg.x, leg.y, leg.heading, 1), 100.0f);  // v = 16
        EXPECT_FLOAT_EQ(out.torque, 0.0f);
        EXPECT_NEAR(out.brakes, 0.36f, 1e-6);
        EXPECT_FLOAT_EQ(out.steer, 0.0f);
    }
}

TEST_F(Drassel, EndMarkerAndStepsWithoutWaypoints) {
    // Final leg along +x; after passing w0 the car sees w1 at -35 degrees.
    Course course({{100, 100, 0}, {140, 100, 0}});
    const float x = 140.0f - 30.0f * static_cast<float>(std::cos(radians(-35)));
    const float y = 100.0f - 30.0f * static_cast<float>(std::sin(radians(-35)));
    step(course.context(x - 4.0f, y, -35.0f), 1.0f);
    // One waypoint left: entry 1 is the end marker, next turn 0 - (-35) = 35
    // (block 3) and next leg 9000 (otherwise: 0.9, 0.2); v = 16.
    const Commands last = step(course.context(x, y, -35.0f, 1), 1.0f);
    EXPECT_FLOAT_EQ(last.torque, 1.0f);
    EXPECT_NEAR(last.brakes, 0.12f, 1e-6);

    // No waypoint left: the table is not touched, whatever the car does;
    // only the speed measure follows it.
    Commands out = step(course.context(x + 4.0f, y, 100.0f, 2), 1.0f);
    ASSERT_EQ(course.context(0, 0, 0, 2).nWpCount, 0);
    EXPECT_FLOAT_EQ(out.torque, last.torque);
    EXPECT_FLOAT_EQ(out.brakes, last.brakes);
    EXPECT_FLOAT_EQ(out.steer, last.steer);
    out = step(course.context(x + 9.0f, y + 50.0f, 170.0f, 2), 1.0f);
    // Moved sqrt(25 + 2500): v >= 24 gives speed factor -1: 0, 0.4.
    EXPECT_FLOAT_EQ(out.torque, 0.0f);
    EXPECT_NEAR(out.brakes, 0.4f, 1e-6);
    EXPECT_FLOAT_EQ(out.steer, last.steer);
}

TEST_F(Drassel, RaceStartingWithOneWaypointReadsAnEndMarker) {
    // The marker's leg is the one from the car's first position.
    Course course({{40.0f, 0.0f, 0.0f}});
    const float firstLeg = static_cast<float>(std::atan2(30.0, 40.0) * 180.0 / kPi);  // 36.87
    Commands out = step(course.context(0.0f, -30.0f, firstLeg), 1.0f);
    // Aligned, d0 2500, next turn 0 and next leg 9000 (block 0, otherwise).
    EXPECT_FLOAT_EQ(out.torque, 1.0f);
    EXPECT_FLOAT_EQ(out.brakes, 0.0f);
    EXPECT_NEAR(out.steer, 0.0f, 1e-6);

    // Moved (35, 10): 1325 squared over 82.8125 gives v = 16. The car sees
    // the waypoint at 75.96: next turn 36.87 - 75.96 = -39.1 (block 3).
    out = step(course.context(35.0f, -20.0f, 76.0f), 82.8125f);
    EXPECT_FLOAT_EQ(out.torque, 1.0f);
    EXPECT_NEAR(out.brakes, 0.12f, 1e-6);
    // And the race can end.
    out = step(course.context(40.0f, 0.0f, 76.0f, 1), 1.0f);
    EXPECT_GE(out.torque, 0.0f);
}

// ---- whole races -----------------------------------------------------------

struct Pose {
    float x, y, heading;
    int current;
};

// A course of `count` waypoints, 30 to 60 apart, turning irregularly.
std::vector<WAYPOINT> winding_course(int count, float x0, float y0) {
    std::vector<WAYPOINT> course;
    double x = x0, y = y0, direction = 0;
    for (int i = 0; i < count; ++i) {
        direction += (i % 3 == 0 ? 55.0 : -25.0) + 7.0 * (i % 5);
        const double length = 30.0 + 6.0 * (i % 6);
        x += length * std::cos(radians(direction));
        y += length * std::sin(radians(direction));
        course.push_back({static_cast<float>(x), static_cast<float>(y), 0.0f});
    }
    return course;
}

// A car that reaches each waypoint in `per_leg` steps, heading off the leg by
// a few degrees, from `start` on.
std::vector<Pose> drive_along(const std::vector<WAYPOINT>& course, WAYPOINT start, int per_leg) {
    std::vector<Pose> poses;
    WAYPOINT from = start;
    for (int i = 0; i < static_cast<int>(course.size()); ++i) {
        const WAYPOINT& to = course[static_cast<std::size_t>(i)];
        const double leg = std::atan2(to.y - from.y, to.x - from.x) * 180.0 / kPi;
        for (int k = 1; k <= per_leg; ++k) {
            const double f = static_cast<double>(k) / (per_leg + 1);
            poses.push_back({static_cast<float>(from.x + (to.x - from.x) * f),
                             static_cast<float>(from.y + (to.y - from.y) * f),
                             static_cast<float>(leg + 12.0 * std::sin(i + 0.7 * k)), i});
        }
        from = to;
    }
    return poses;
}

constexpr float kRaceDt = 0.5f;

// A step that any controller state must answer the same: the car at `pose`
// after one at `previous`, both on `course` as the host presents it then.
Commands fresh_answer(const karvona::loader::Plugin& reference, Course& course, const Pose& previous,
                      const Pose& pose) {
    reference.api().reset();
    VEHICLE_CONTEXT first = course.context(previous.x, previous.y, previous.heading, pose.current);
    karvona::test::step(reference, kRaceDt, 0.0f, first);
    VEHICLE_CONTEXT now = course.context(pose.x, pose.y, pose.heading, pose.current);
    return karvona::test::step(reference, kRaceDt, 0.0f, now);
}

void expect_same(const Commands& a, const Commands& b) {
    EXPECT_EQ(a.torque, b.torque);
    EXPECT_EQ(a.brakes, b.brakes);
    EXPECT_EQ(a.steer, b.steer);
}

TEST_F(Drassel, IncrementalTableMatchesOneBuiltAfreshAtEveryStep) {
    const auto waypoints = winding_course(14, 500.0f, 300.0f);
    Course course(waypoints);
    const std::vector<Pose> poses = drive_along(waypoints, {480.0f, 290.0f, 0.0f}, 4);
    auto reference = karvona::test::load_fresh("drassel");
    reference.api().init();
    int compared = 0;
    for (std::size_t i = 0; i < poses.size(); ++i) {
        VEHICLE_CONTEXT ctx = course.context(poses[i].x, poses[i].y, poses[i].heading, poses[i].current);
        const Commands out = step(ctx, kRaceDt);
        // With one waypoint left the end marker keeps the final leg, which a
        // table built at that step cannot know.
        if (i == 0 || ctx.nWpCount < 2) continue;
        SCOPED_TRACE("step " + std::to_string(i));
        expect_same(out, fresh_answer(reference, course, poses[i - 1], poses[i]));
        ++compared;
    }
    EXPECT_EQ(compared, static_cast<int>(poses.size()) - 1 - 4);
    reference.api().cleanup();
}

// A host that starts another race without Reset: the longer window never
// reads or writes past the table, and the new race drives exactly as after
// a Reset.
TEST_F(Drassel, RaceStartedWithoutResetDrivesAsAfterReset) {
    struct Sequence {
        const char* what;
        int first, second;  // waypoints of the two races
    };
    const Sequence sequences[] = {
        {"longer race: more than the table holds", 3, 9},
        {"shorter race after the first ran out", 9, 5},
    };
    auto reference = karvona::test::load_fresh("drassel");
    reference.api().init();
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.what);
        api().reset();
        const auto firstCourse = winding_course(s.first, 200.0f, 200.0f);
        Course first(firstCourse);
        const auto firstPoses = drive_along(firstCourse, {190.0f, 195.0f, 0.0f}, 3);
        for (const Pose& p : firstPoses) step(first.context(p.x, p.y, p.heading, p.current), kRaceDt);

        const auto secondCourse = winding_course(s.second, -400.0f, 100.0f);
        Course second(secondCourse);
        const auto poses = drive_along(secondCourse, {-420.0f, 90.0f, 0.0f}, 3);
        Pose previous = firstPoses.back();
        previous.current = 0;
        for (const Pose& p : poses) {
            const Commands out = step(second.context(p.x, p.y, p.heading, p.current), kRaceDt);
            if (s.second - p.current >= 2) expect_same(out, fresh_answer(reference, second, previous, p));
            previous = p;
        }
    }
    reference.api().cleanup();
}

// A host that moves the window at each pass but keeps presenting six
// waypoints: every pass shifts a full table, which stays in its memory and
// keeps matching the route.
TEST_F(Drassel, WindowThatMovesWithoutShrinking) {
    constexpr int kWindow = 6;
    const auto waypoints = winding_course(30, 0.0f, 50.0f);
    Course course(waypoints);
    const auto poses = drive_along(waypoints, {-10.0f, 45.0f, 0.0f}, 3);
    auto reference = karvona::test::load_fresh("drassel");
    reference.api().init();
    auto window = [&](const Pose& p) {
        VEHICLE_CONTEXT ctx = course.context(p.x, p.y, p.heading, p.current);
        ctx.nWpCount = kWindow;
        return ctx;
    };
    for (std::size_t i = 0; i < poses.size() && poses[i].current + kWindow <= 30; ++i) {
        const Commands out = step(window(poses[i]), kRaceDt);
        if (i == 0) continue;
        SCOPED_TRACE("step " + std::to_string(i));
        reference.api().reset();
        Pose previous = poses[i - 1];
        previous.current = poses[i].current;
        VEHICLE_CONTEXT first = window(previous);
        karvona::test::step(reference, kRaceDt, 0.0f, first);
        VEHICLE_CONTEXT now = window(poses[i]);
        expect_same(out, karvona::test::step(reference, kRaceDt, 0.0f, now));
    }
    reference.api().cleanup();
}

TEST_F(Drassel, UnusualNumbersGiveCommandsInRange) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Course course({{nan, 10.0f, 0.0f}, {inf, -inf, 0.0f}, {1e38f, -1e38f, 0.0f}, {5.0f, 5.0f, 0.0f}});
    const Pose poses[] = {{1.0f, 1.0f, 0.0f, 0},      {nan, 2.0f, 10.0f, 0},    {3.0f, 3.0f, nan, 1},
                          {1e30f, -1e30f, 359.0f, 2}, {4.0f, 4.0f, -359.0f, 3}, {4.5f, 4.5f, 0.0f, 4}};
    for (const Pose& p : poses) {
        const Commands out = step(course.context(p.x, p.y, p.heading, p.current), 1e-30f);
        EXPECT_TRUE(out.torque >= 0.0f && out.torque <= 1.0f) << out.torque;
        EXPECT_TRUE(out.brakes >= 0.0f && out.brakes <= 1.0f) << out.brakes;
        EXPECT_TRUE(out.steer >= -1.0f && out.steer <= 1.0f) << out.steer;
    }
}

TEST(DrasselContract, DescriptionTuningAndPlainExportNames) {
    auto plugin = karvona::test::load_fresh("drassel");
    ASSERT_NE(plugin.description(), nullptr);
    EXPECT_STREQ(plugin.description(), "Yarl");
    TUNING_PARAMETERS tuning{0.0f, 0.0f};
    EXPECT_EQ(plugin.api().get_tuning_parameters(&tuning), &tuning);
    EXPECT_EQ(tuning.torqueBalance, 0.5f);
    EXPECT_EQ(tuning.brakeBalance, 0.5f);
    for (const char* name : {"GetDescription", "GetTuningParameters", "Init", "Reset", "Progress", "Cleanup"}) {
        EXPECT_NE(plugin.symbol(name), nullptr) << name;
        EXPECT_EQ(plugin.symbol(("_" + std::string(name)).c_str()), nullptr) << name;
    }
}

}  // namespace

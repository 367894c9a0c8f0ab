// grindle through the loader: the contract functions, and the further
// functions and variables it exports by name.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "karvona_test.h"

namespace {

using karvona::test::Commands;
using karvona::test::Course;

// The table dimensions must match the exported trace_debug array, because the tests view its raw
// storage through TraceTable. A wrong column count would shift each row after the first, and too
// many rows would read beyond the table.
constexpr int kRows = 6000;
constexpr int kColumns = 16;
using TraceTable = float[kRows][kColumns];

// Presented as brakes where a test shows that a step leaves them untouched.
constexpr float kBrakeSentinel = 0.25f;

// The further functions, typed as the library exports them (their mangled
// names encode exactly these parameter lists).
using InitCalculFn = void (*)(VEHICLE_CONTEXT*, float);
using VitesseCibleFn = void (*)();
using DirectionFn = void (*)(VEHICLE_CONTEXT*, float*);
using CoupleFn = void (*)(VEHICLE_CONTEXT*, float*, float*, float*);
using EcretageFn = void (*)(float*, float*);
using DebugFn = void (*)(VEHICLE_CONTEXT*, float*, float*, float*);

// Loops over this list treat an entry as a float unless they single it out by name: sample_nbr and
// wp_nbr are ints, race_started is a single byte and trace_debug is the table. A new entry of
// another type needs its own branch in ContractAndLoadedState and in
// DebugStopsAfter6000RowsAndKeepsCounting.
const char* const kVariables[] = {
    "wp_x",
    "wp_y",
    "wp_heading_deg",
    "wp_azimuth",
    "last_x",
    "last_y",
    "race_started",
    "sample_nbr",
    "wp_dist",
    "vitesse_cible",
    "vitesse_actuelle",
    "vitesse_future",
    "d_decel_correction",
    "t_decel",
    "dist_2p",
    "d_decel",
    "angle_virage",
    "correction_braquage",
    "last_wp_x",
    "last_wp_y",
    "wp_nbr",
    "trace_debug",
};

// A freshly loaded grindle, with its exports resolved by name.
class Grindle {
public:
    // The plugin is loaded in the initializer list, so it exists before the body looks up any
    // symbol. A name that cannot be resolved throws here, and the test fails before it can call
    // through a null pointer.
    Grindle() : plugin_(karvona::test::load_fresh("grindle")) {
        init_calcul = function<InitCalculFn>("_Z11Init_calculP15VEHICLE_CONTEXTf");
        // A mangled name of this kind does not encode the return type, so a successful lookup
        // confirms the parameters but not the void return.
        vitesse_cible = function<VitesseCibleFn>("_Z13Vitesse_ciblev");
        direction = function<DirectionFn>("_Z9DirectionP15VEHICLE_CONTEXTPf");
        // S1_ is a back-reference to the float pointer already spelled as Pf, so the name reads as
        // a context followed by three float pointers. Changing the parameter list changes this
        // string, and the pointer type must change with it.
        couple = function<CoupleFn>("_Z6CoupleP15VEHICLE_CONTEXTPfS1_S1_");
        ecretage = function<EcretageFn>("_Z8EcretagePfS_");
        debug = function<DebugFn>("_Z5DebugP15VEHICLE_CONTEXTPfS1_S1_");
    }

    const karvona::loader::Plugin& plugin() const { return plugin_; }
    const karvona::loader::ControllerApi& api() const { return plugin_.api(); }

    // The cast is unchecked: T must be the type the library really gives the variable. The result
    // refers to the library's own storage, so a test can both read what a step left there and
    // plant inputs for the next call.
    template <class T>
    T& var(const char* name) const {
        return *static_cast<T*>(address(name));
    }
    float& f(const char* name) const { return var<float>(name); }
    int& i(const char* name) const { return var<int>(name); }
    unsigned char& race_started() const { return var<unsigned char>("race_started"); }
    TraceTable& trace() const { return var<TraceTable>("trace_debug"); }

    InitCalculFn init_calcul;
    VitesseCibleFn vitesse_cible;
    DirectionFn direction;
    CoupleFn couple;
    EcretageFn ecretage;
    DebugFn debug;

private:
    void* address(const char* name) const {
        // Turning a null lookup into an exception that carries the name makes a lost export easy
        // to identify, and lets var() dereference the result without a check of its own.
        void* p = plugin_.symbol(name);
        if (p == nullptr) throw std::runtime_error(std::string("grindle exports no ") + name);
        return p;
    }
    template <class Fn>
    Fn function(const char* name) const {
        return reinterpret_cast<Fn>(address(name));
    }

    karvona::loader::Plugin plugin_;
};

// Negative zero counts as zero here, while a NaN compares unequal to zero and therefore makes the
// table count as written.
bool trace_all_zero(const TraceTable& trace) {
    for (const auto& row : trace)
        for (float v : row)
            if (v != 0.0f) return false;
    return true;
}

// Runs a race of two steps, dt 0.1 apart: from `from` to `to` (both with
// heading 0), the second step presenting `kBrakeSentinel` as brakes.
Commands two_steps(Grindle& g, Course& course, WAYPOINT from, WAYPOINT to, int current = 0) {
    // Init comes first so that the first step starts a new race and measures no speed. The second
    // step then has a previous position to measure from: moving from x = 0 to x = 3 in 0.1 gives a
    // speed of 30.
    g.api().init();
    VEHICLE_CONTEXT first = course.context(from.x, from.y, from.heading, current);
    Commands last = karvona::test::step(g.plugin(), 0.1f, 0.1f, first);
    VEHICLE_CONTEXT second = course.context(to.x, to.y, to.heading, current);
    // The first step may have written the brakes, so the sentinel is planted again here. Torque
    // and steering are passed on as the first step left them.
    last.brakes = kBrakeSentinel;
    g.api().progress(0.1f, 0.2f, &second, &last.torque, &last.steer, &last.brakes);
    return last;
}

TEST(Grindle, ContractAndLoadedState) {
    Grindle g;
    ASSERT_NE(g.plugin().description(), nullptr);
    EXPECT_STREQ(g.plugin().description(), "grindle 3.0");
    // Both fields start at -1, so a call that filled in only one of them, or neither, would fail
    // the comparisons below.
    TUNING_PARAMETERS tuning{-1.0f, -1.0f};
    EXPECT_EQ(g.api().get_tuning_parameters(&tuning), &tuning);
    EXPECT_EQ(tuning.torqueBalance, 0.6f);
    EXPECT_EQ(tuning.brakeBalance, 0.4f);

    for (const char* name : kVariables) EXPECT_NE(g.plugin().symbol(name), nullptr) << name;
    // Everything is zero when the library is loaded.
    for (const char* name : kVariables) {
        const std::string n = name;
        // The table is not a scalar; reading it as a float would look at its first cell only, so
        // it is scanned as a whole after the loop.
        if (n == "trace_debug") continue;
        if (n == "race_started") EXPECT_EQ(g.race_started(), 0);
        else if (n == "sample_nbr" || n == "wp_nbr") EXPECT_EQ(g.i(name), 0) << name;
        else EXPECT_EQ(g.f(name), 0.0f) << name;
    }
    EXPECT_TRUE(trace_all_zero(g.trace()));
}

TEST(Grindle, TargetSpeedFromSegmentAndTurn) {
    struct Case {
        float angle, dist, expected;
    };
    const Case cases[] = {
        {90.0f, 50.0f, 8.91f},                              // a 90-degree turn after a long segment
        {-90.0f, 50.0f, 8.91f},                             // either side
        {90.0f, 20.0f, 4.698f},                             // the same turn after a segment of 20
        {-90.0f, 20.0f, 4.698f}, {9.5f, 40.0f, 30.0f},      // below 10 degrees: three quarters of the segment
        {-9.99f, 40.0f, 30.0f},  {10.0f, 45.0f, 37.7145f},  // 10 is a turn; a segment of exactly 45 is short
        {10.0f, 45.5f, 31.79f},                             // longer than 45: the turn alone
        {180.0f, 100.0f, 0.0f},                             // a full reversal
    };
    Grindle g;
    for (const Case& c : cases) {
        // Vitesse_cible takes no arguments, so its inputs are planted in the exported variables.
        // Each case sets both of them, which lets one loaded library serve the whole table.
        g.f("angle_virage") = c.angle;
        g.f("dist_2p") = c.dist;
        g.vitesse_cible();
        EXPECT_FLOAT_EQ(g.f("vitesse_cible"), c.expected) << "angle " << c.angle << " dist " << c.dist;
    }
}

TEST(Grindle, FirstStepOfARace) {
    Grindle g;
    g.api().init();
    // Car at (10, 5) heading 0; the waypoint 100 ahead and 50 to the left,
    // then a segment of 100 turning by 90 degrees.
    Course course({{110.0f, 55.0f, 0.0f}, {110.0f, 155.0f, 0.0f}, {0.0f, 155.0f, 0.0f}});
    VEHICLE_CONTEXT ctx = course.context(10.0f, 5.0f, 0.0f);
    // Torque and steering start at 0.3, which is neither expected result, so a step that failed to
    // write them would be noticed.
    Commands out{0.3f, 0.3f, kBrakeSentinel};
    g.api().progress(0.1f, 0.1f, &ctx, &out.torque, &out.steer, &out.brakes);

    const float azimuth = 26.565051f;  // atan2(50, 100) in degrees
    EXPECT_EQ(g.f("vitesse_actuelle"), 0.0f);
    EXPECT_EQ(g.f("correction_braquage"), 1.0f);
    EXPECT_FLOAT_EQ(g.f("wp_azimuth"), azimuth);
    // Steering is the azimuth in degrees divided by 40, here about 0.664. It passes 1 once the
    // waypoint is more than 40 degrees off.
    EXPECT_FLOAT_EQ(out.steer, azimuth / 40.0f);
    EXPECT_EQ(out.torque, 1.0f);  // infinite turning torque, limited
    // The waypoint is about 26.6 degrees off, so the turning branch of Couple applies, and with
    // room ahead that branch sets the torque without writing the brakes.
    EXPECT_EQ(out.brakes, kBrakeSentinel);

    EXPECT_FLOAT_EQ(g.f("dist_2p"), 100.0f);
    EXPECT_FLOAT_EQ(g.f("angle_virage"), 90.0f);
    EXPECT_FLOAT_EQ(g.f("vitesse_cible"), 8.91f);
    EXPECT_FLOAT_EQ(g.f("vitesse_future"), 7.525f);  // 0.35 * 21.5
    // The predicted speed of 7.525 is already below the target of 8.91, so no deceleration is
    // needed, and both its time and its distance are 0 rather than negative.
    EXPECT_EQ(g.f("t_decel"), 0.0f);
    EXPECT_EQ(g.f("d_decel"), 0.0f);
    EXPECT_FLOAT_EQ(g.f("d_decel_correction"), 1.316875f);  // 0.35 * 10.75 * 0.35
    // The stored distance is not the plain distance to the waypoint. The straight line sqrt(100^2
    // + 50^2) = 111.803399 is reduced by the distance correction and by a fixed 6, leaving about
    // 104.4865.
    EXPECT_NEAR(g.f("wp_dist"), 111.803399 - 1.316875 - 6.0, 1e-4);
    EXPECT_EQ(g.race_started(), 1);
    // The position is stored for the next step, which derives its speed from the distance
    // travelled since.
    EXPECT_EQ(g.f("last_x"), 10.0f);
    EXPECT_EQ(g.f("last_y"), 5.0f);
}

TEST(Grindle, FirstStepSteeringIsLimited) {
    struct Case {
        WAYPOINT wp0;
        float steer;
    };
    // A waypoint straight behind gives 180 / 40 = 4.5 before limiting. Its angle comes out as +180
    // and not -180, so the car turns to the left.
    const Case cases[] = {
        {{10.0f, 105.0f, 0.0f}, 1.0f},   // 90 degrees left: 2.25 before limiting
        {{10.0f, -95.0f, 0.0f}, -1.0f},  // 90 degrees right
        {{-90.0f, 5.0f, 0.0f}, 1.0f},    // straight behind: 180 degrees
    };
    for (const Case& c : cases) {
        Grindle g;
        g.api().init();
        Course course({c.wp0, {c.wp0.x, c.wp0.y + 100.0f, 0.0f}, {0.0f, 0.0f, 0.0f}});
        VEHICLE_CONTEXT ctx = course.context(10.0f, 5.0f, 0.0f);
        Commands out = karvona::test::step(g.plugin(), 0.1f, 0.1f, ctx);
        EXPECT_EQ(out.steer, c.steer) << c.wp0.x << "," << c.wp0.y;
        EXPECT_EQ(out.torque, 1.0f);
    }
}

TEST(Grindle, MeasurementsOfAMovingStep) {
    Grindle g;
    // 30 units per unit of time toward a waypoint 20 ahead, then a 90-degree
    // turn onto a segment of 100.
    Course course({{23.0f, 0.0f, 0.0f}, {23.0f, 100.0f, 0.0f}, {0.0f, 100.0f, 0.0f}});
    two_steps(g, course, {0.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f});
    EXPECT_FLOAT_EQ(g.f("vitesse_actuelle"), 30.0f);
    // The prediction adds a fixed gain of 0.35 * 21.5 = 7.525 to the measured speed of 30.
    EXPECT_FLOAT_EQ(g.f("vitesse_future"), 37.525f);
    EXPECT_FLOAT_EQ(g.f("vitesse_cible"), 8.91f);
    EXPECT_NEAR(g.f("t_decel"), 0.41471014, 1e-6);  // (37.525 - 8.91) / 69
    EXPECT_NEAR(g.f("d_decel"), 18.288758, 1e-4);   // 34 t^2 + 30 t
    // The correction is the distance covered in 0.35 at the current speed plus the fixed part seen
    // on a standing start: 30 * 0.35 + 1.316875 = 11.816875.
    EXPECT_NEAR(g.f("d_decel_correction"), 11.816875, 1e-5);
    EXPECT_NEAR(g.f("wp_dist"), 2.183125, 1e-5);  // 20 - 11.816875 - 6
    EXPECT_EQ(g.f("wp_x"), 23.0f);
    EXPECT_EQ(g.f("wp_y"), 0.0f);
    EXPECT_FLOAT_EQ(g.f("correction_braquage"), 1.0f);  // 100 / 30 is above 1
}

TEST(Grindle, AnglesAreFoldedOnce) {
    struct Case {
        float heading;
        WAYPOINT wp1;  // wp0 is at (10, 0); the car at the origin
        float angle_virage, wp_azimuth;
    };
    // Both angles are measured against the car's heading, not against each other. In the second
    // case the segment points to 90 degrees, so 90 - (-300) = 390 folds to 30, while the waypoint
    // at 0 degrees gives 300 and folds to -60.
    const Case cases[] = {
        {350.0f, {20.0f, 0.0f, 0.0f}, 10.0f, 10.0f},     // -350 becomes 10
        {-300.0f, {10.0f, 10.0f, 0.0f}, 30.0f, -60.0f},  // 390 becomes 30; 300 becomes -60
        {-90.0f, {0.0f, 0.0f, 0.0f}, -90.0f, 90.0f},     // 270 becomes -90
        {0.0f, {10.0f, -10.0f, 0.0f}, -90.0f, 0.0f},     // within range: unchanged
    };
    for (const Case& c : cases) {
        Grindle g;
        g.api().init();
        Course course({{10.0f, 0.0f, 0.0f}, c.wp1, {0.0f, 0.0f, 0.0f}});
        VEHICLE_CONTEXT ctx = course.context(0.0f, 0.0f, c.heading);
        float steer = 0.0f;
        // Init_calcul has to run before Direction, as it does in this order, so that the waypoint
        // measurements Direction works from belong to this context.
        g.init_calcul(&ctx, 0.1f);
        g.direction(&ctx, &steer);
        EXPECT_FLOAT_EQ(g.f("angle_virage"), c.angle_virage) << "heading " << c.heading;
        EXPECT_NEAR(g.f("wp_azimuth"), c.wp_azimuth, 1e-4) << "heading " << c.heading;
        // This bearing is the direction from the car to the waypoint before the heading is
        // subtracted, so it stays 0 whatever the car's heading is.
        EXPECT_FLOAT_EQ(g.f("wp_heading_deg"), 0.0f);
    }
}

TEST(Grindle, CoupleStraightAndTurningBranches) {
    // 0.77 is not an expected torque in any case below, so each row also shows that Couple writes
    // the torque in every branch covered.
    constexpr float kPresentedTorque = 0.77f;
    struct Case {
        const char* what;
        int remaining;
        float azimuth, angle, wp_dist, d_decel, speed, steer;
        float torque, brakes;  // brakes == kBrakeSentinel: left untouched
    };
    // Room means that wp_dist is strictly greater than d_decel, or that d_decel is 0, which wins
    // even when wp_dist is negative. Turning torque is 4.9 / (speed * |steer|) with a floor of
    // 0.44: 4.9 / (20 * 0.5) = 0.49, while 4.9 / (20 * 1.5) = 0.163 is raised to 0.44. With two
    // waypoints left, a following angle under 10 degrees cancels braking only while the car also
    // points within 10 degrees of its waypoint.
    const Case cases[] = {
        // Heading nearly at the waypoint.
        {"last waypoint, no room", 1, 5.0f, 90.0f, 0.0f, 5.0f, 30.0f, 0.1f, 1.0f, kBrakeSentinel},
        {"straight run into the last, no room", 2, -9.9f, 5.0f, 0.0f, 5.0f, 30.0f, 0.1f, 1.0f, kBrakeSentinel},
        {"straight run, other side", 2, 9.9f, -9.99f, 0.0f, 5.0f, 30.0f, 0.1f, 1.0f, kBrakeSentinel},
        {"turn of 10 before the last", 2, 0.0f, 10.0f, 0.0f, 5.0f, 30.0f, 0.0f, 0.0f, 1.0f},
        {"room to stop", 3, 5.0f, 5.0f, 6.0f, 5.0f, 30.0f, 0.1f, 1.0f, 0.0f},
        {"exactly the braking distance", 3, 5.0f, 5.0f, 5.0f, 5.0f, 30.0f, 0.1f, 0.0f, 1.0f},
        {"no deceleration needed", 3, 5.0f, 90.0f, -3.0f, 0.0f, 30.0f, 0.1f, 1.0f, 0.0f},
        {"no room", 3, -5.0f, 90.0f, 1.0f, 5.0f, 30.0f, -0.1f, 0.0f, 1.0f},
        // Turning.
        {"exactly 10 degrees off", 3, 10.0f, 90.0f, 10.0f, 5.0f, 20.0f, 0.25f, 0.98f, kBrakeSentinel},
        {"turning with room", 3, 30.0f, 90.0f, 10.0f, 5.0f, 20.0f, 0.5f, 0.49f, kBrakeSentinel},
        {"turning, floor of 0.44", 3, -30.0f, 90.0f, 10.0f, 5.0f, 20.0f, -1.5f, 0.44f, kBrakeSentinel},
        {"turning, unlimited steer", 3, 80.0f, 90.0f, 10.0f, 5.0f, 1.0f, 2.0f, 2.45f, kBrakeSentinel},
        {"turning, no deceleration needed", 3, 30.0f, 90.0f, -4.0f, 0.0f, 20.0f, 0.5f, 0.49f, kBrakeSentinel},
        {"turning, no room", 3, 30.0f, 90.0f, 1.0f, 5.0f, 20.0f, 0.5f, 0.0f, 1.0f},
        {"turning, no room, last waypoint", 1, 30.0f, 90.0f, 1.0f, 5.0f, 20.0f, 0.5f, 0.49f, kBrakeSentinel},
        {"turning, no room, before the last", 2, 30.0f, 5.0f, 1.0f, 5.0f, 20.0f, 0.5f, 0.0f, 1.0f},
    };
    Grindle g;
    // The context points at zeroed entries, as many as the contract requires to be readable. The
    // cases differ only in the remaining count and in the planted variables.
    WAYPOINT points[KARVONA_MIN_READABLE_WAYPOINTS] = {};
    for (const Case& c : cases) {
        VEHICLE_CONTEXT ctx{};
        ctx.nWpCount = c.remaining;
        ctx.waypoints = points;
        g.f("wp_azimuth") = c.azimuth;
        g.f("angle_virage") = c.angle;
        g.f("wp_dist") = c.wp_dist;
        g.f("d_decel") = c.d_decel;
        g.f("vitesse_actuelle") = c.speed;
        float torque = kPresentedTorque, brakes = kBrakeSentinel, steer = c.steer;
        g.couple(&ctx, &torque, &brakes, &steer);
        // No upper limit applies at this stage: the case with speed 1 and steering 2 expects a
        // torque of 2.45. Limiting is left to Ecretage.
        EXPECT_FLOAT_EQ(torque, c.torque) << c.what;
        EXPECT_EQ(brakes, c.brakes) << c.what;
        EXPECT_EQ(steer, c.steer) << c.what << ": Couple does not change the steering";
    }
}

TEST(Grindle, BrakingDecisionOverARace) {
    struct Case {
        const char* what;
        std::vector<WAYPOINT> course;
        int current;
        float torque, brakes;
    };
    // 30 units per unit of time toward (23, 0), 20 ahead of the car.
    const WAYPOINT near{23.0f, 0.0f, 0.0f};
    const WAYPOINT turn_after{23.0f, 100.0f, 0.0f};    // then 90 degrees onto 100
    const WAYPOINT short_straight{28.0f, 0.0f, 0.0f};  // then straight on for 5
    const WAYPOINT elsewhere{-400.0f, 300.0f, 0.0f};
    // For the near waypoint the remaining distance is 20 - 11.816875 - 6 = 2.183125, less than the
    // braking distance, so only the exceptions for the last waypoints avoid braking. For the far
    // one it is 182.183125, whereas even stopping completely from 37.525 takes only about 26.4.
    const Case cases[] = {
        {"turn ahead, no room", {near, turn_after, elsewhere}, 0, 0.0f, 1.0f},
        {"turn ahead, before the last", {near, turn_after}, 0, 0.0f, 1.0f},
        {"short straight, no room", {near, short_straight, elsewhere}, 0, 0.0f, 1.0f},
        {"short straight into the last", {near, short_straight}, 0, 1.0f, kBrakeSentinel},
        {"last waypoint", {elsewhere, near}, 1, 1.0f, kBrakeSentinel},
        {"far from the waypoint", {{203.0f, 0.0f, 0.0f}, turn_after, elsewhere}, 0, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Grindle g;
        Course course(c.course);
        // The car and the waypoint ahead share y = 0 and the heading is 0, so the azimuth is
        // exactly 0 and the steering can be compared exactly.
        Commands out = two_steps(g, course, {0.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}, c.current);
        EXPECT_EQ(out.torque, c.torque) << c.what;
        EXPECT_EQ(out.brakes, c.brakes) << c.what;
        EXPECT_EQ(out.steer, 0.0f) << c.what;
    }
}

TEST(Grindle, SteeringIsLimitedOnlyAfterCouple) {
    Grindle g;
    // 5 units per unit of time; the waypoint 80 degrees to the left, so the
    // steering is 80 / 40 = 2 and the turning torque 490 / (2 * 5 * 100).
    const double a = 80.0 * 3.14159265358979323846 / 180.0;
    // The waypoint is placed relative to x = 0.5, the car's position at the second step, so that
    // the azimuth is 80 degrees at the step whose commands are checked.
    const WAYPOINT wp0{static_cast<float>(0.5 + 50.0 * std::cos(a)), static_cast<float>(50.0 * std::sin(a)), 0.0f};
    Course course({wp0, {wp0.x + 100.0f, wp0.y, 0.0f}, {0.0f, 0.0f, 0.0f}});
    Commands out = two_steps(g, course, {0.0f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f});
    EXPECT_FLOAT_EQ(g.f("vitesse_actuelle"), 5.0f);
    EXPECT_EQ(out.steer, 1.0f);
    // This pins the order of the steps: Couple has to see the steering of 2, giving 4.9 / (5 * 2)
    // = 0.49, and only afterwards may Ecretage cut the steering to 1.
    EXPECT_NEAR(out.torque, 0.49f, 1e-5);  // 0.98 had the limited steering been used
    EXPECT_EQ(out.brakes, kBrakeSentinel);
}

TEST(Grindle, EcretageLimitsBothCommands) {
    struct Case {
        float torque, steer, limited_torque, limited_steer;
    };
    const float inf = INFINITY;
    // Values inside the range and exactly at its ends pass unchanged. Infinity has to be covered
    // because the turning torque divides by speed and is infinite when the car stands still.
    const Case cases[] = {
        {0.5f, -0.5f, 0.5f, -0.5f},   {1.0f, -1.0f, 1.0f, -1.0f}, {1.5f, 3.0f, 1.0f, 1.0f},
        {-2.0f, -7.0f, -1.0f, -1.0f}, {inf, -inf, 1.0f, -1.0f},
    };
    Grindle g;
    for (const Case& c : cases) {
        float torque = c.torque, steer = c.steer;
        g.ecretage(&torque, &steer);
        EXPECT_EQ(torque, c.limited_torque) << c.torque;
        EXPECT_EQ(steer, c.limited_steer) << c.steer;
    }
}

TEST(Grindle, LastWaypointCommandsIgnoreWhatFollows) {
    // While nWpCount is 1, the entry after the last waypoint feeds the target
    // speed but not the commands.
    const std::vector<std::vector<WAYPOINT>> tails = {
        {{23.0f, 100.0f, 0.0f}}, {{28.0f, 0.0f, 0.0f}}, {{-500.0f, 3.0f, 0.0f}}, {{23.0f, 0.0f, 0.0f}}};
    // The first position lies straight ahead of the car. The second is 45 degrees to the left, so
    // both branches of Couple are exercised: there 4.9 / (30 * 1.125) is about 0.145 and the
    // torque rises to its floor of 0.44.
    for (const WAYPOINT last : {WAYPOINT{23.0f, 0.0f, 0.0f}, WAYPOINT{23.0f, 20.0f, 0.0f}}) {
        std::vector<Commands> seen;
        for (const auto& tail : tails) {
            Grindle g;
            Course course({last});
            course.set_tail(tail);
            seen.push_back(two_steps(g, course, {0.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}));
        }
        for (const Commands& c : seen) {
            EXPECT_EQ(c.torque, seen[0].torque);
            EXPECT_EQ(c.steer, seen[0].steer);
            EXPECT_EQ(c.brakes, kBrakeSentinel) << "the last waypoint never brakes";
            EXPECT_GE(c.torque, 0.44f);
        }
    }
}

TEST(Grindle, ResetClearsTheSampleTableAndCounters) {
    Grindle g;
    g.api().init();
    Course course({{50.0f, 0.0f, 0.0f}, {50.0f, 50.0f, 0.0f}, {0.0f, 50.0f, 0.0f}});
    VEHICLE_CONTEXT ctx = course.context(0.0f, 0.0f, 0.0f);
    karvona::test::step(g.plugin(), 0.1f, 0.1f, ctx);
    float a = 1.0f, b = 2.0f, c = 3.0f;
    // The step has started the race, so this call records a row and also counts the first
    // waypoint. Both counters are then non-zero and the reset has something to clear.
    g.debug(&ctx, &a, &b, &c);
    // Rows Debug never wrote are cleared as well.
    for (auto& row : g.trace()) row[kColumns - 1] = 7.0f;
    // Marking the first cell of the last row as well catches a clear that stops short of the end
    // of the table.
    g.trace()[kRows - 1][0] = 9.0f;
    ASSERT_GT(g.i("wp_nbr"), 0);

    g.api().reset();
    EXPECT_TRUE(trace_all_zero(g.trace()));
    EXPECT_EQ(g.i("sample_nbr"), 0);
    EXPECT_EQ(g.i("wp_nbr"), 0);
    EXPECT_EQ(g.race_started(), 0);

    // A new race measures no speed at its first step, wherever the car was.
    VEHICLE_CONTEXT far = course.context(30.0f, 0.0f, 0.0f);
    karvona::test::step(g.plugin(), 0.1f, 0.1f, far);
    EXPECT_EQ(g.f("vitesse_actuelle"), 0.0f);

    // Init clears them too.
    g.debug(&far, &a, &b, &c);
    g.api().init();
    EXPECT_TRUE(trace_all_zero(g.trace()));
    EXPECT_EQ(g.i("sample_nbr"), 0);
    EXPECT_EQ(g.race_started(), 0);
}

TEST(Grindle, DebugRecordsOneRowPerCall) {
    Grindle g;
    g.api().init();
    Course course({{50.0f, 0.0f, 0.0f}, {50.0f, 50.0f, 0.0f}, {0.0f, 50.0f, 0.0f}, {0.0f, 0.0f, 0.0f}});

    // Before the race has started a changed waypoint is not counted.
    g.f("wp_x") = 5.0f;
    VEHICLE_CONTEXT idle = course.context(0.0f, 0.0f, 0.0f);
    float a = 0.0f, b = 0.0f, c = 0.0f;
    g.debug(&idle, &a, &b, &c);
    EXPECT_EQ(g.i("wp_nbr"), 0);
    EXPECT_EQ(g.i("sample_nbr"), 1);
    // The idle call used up row 0 and advanced the sample counter, so the reset is needed for the
    // rows below to start at 0 again.
    g.api().reset();

    // Two steps toward the first waypoint, one toward the second.
    const struct {
        float x, y, heading;
        int current;
        int wp_nbr;
    } steps[] = {{0.0f, 0.0f, 10.0f, 0, 1}, {2.0f, 0.5f, 12.0f, 0, 1}, {48.0f, 5.0f, 80.0f, 1, 2}};
    int row = 0;
    for (const auto& s : steps) {
        VEHICLE_CONTEXT ctx = course.context(s.x, s.y, s.heading, s.current);
        karvona::test::step(g.plugin(), 0.1f, 0.1f * (row + 1), ctx);
        // The three arguments get values that differ from each other and from row to row, so
        // swapped columns or a stale row cannot match by accident.
        a = 100.0f + row;
        b = 200.0f + row;
        c = 300.0f + row;
        g.debug(&ctx, &a, &b, &c);
        EXPECT_EQ(g.i("wp_nbr"), s.wp_nbr) << "row " << row;
        EXPECT_EQ(g.i("sample_nbr"), row + 1);
        EXPECT_EQ(g.f("last_wp_x"), g.f("wp_x"));
        EXPECT_EQ(g.f("last_wp_y"), g.f("wp_y"));

        const float* r = g.trace()[row];
        // The order of this list is the column layout of a row. The arguments of Debug land in
        // columns 8, 9 and 13, and the heading in column 14 comes from the context, not from an
        // exported variable.
        const float expected[kColumns] = {static_cast<float>(s.wp_nbr),
                                          g.f("vitesse_actuelle"),
                                          g.f("vitesse_cible"),
                                          g.f("dist_2p"),
                                          g.f("wp_azimuth"),
                                          g.f("angle_virage"),
                                          g.f("d_decel"),
                                          g.f("wp_dist"),
                                          a,
                                          b,
                                          g.f("t_decel"),
                                          g.f("vitesse_future"),
                                          g.f("d_decel_correction"),
                                          c,
                                          s.heading,
                                          g.f("correction_braquage")};
        for (int col = 0; col < kColumns; ++col) EXPECT_EQ(r[col], expected[col]) << "row " << row << " col " << col;
        ++row;
    }
    // The moving step recorded real measurements, not zeros.
    EXPECT_GT(g.trace()[1][1], 0.0f);
    // After the loop, row is the index just past the last recorded one, so this checks that no
    // call wrote ahead.
    for (int col = 0; col < kColumns; ++col) EXPECT_EQ(g.trace()[row][col], 0.0f);
}

TEST(Grindle, ProgressNeverRecords) {
    Grindle g;
    g.api().init();
    Course course({{50.0f, 0.0f, 0.0f}, {50.0f, 50.0f, 0.0f}, {0.0f, 50.0f, 0.0f}});
    Commands last;
    for (int i = 0; i < 50; ++i) {
        // The switch to the second waypoint at step 25 is a change that Debug would count, so
        // wp_nbr staying 0 shows that progress does not do the counting itself.
        VEHICLE_CONTEXT ctx = course.context(static_cast<float>(i), 0.0f, 0.0f, i < 25 ? 0 : 1);
        last = karvona::test::step(g.plugin(), 0.1f, 0.1f * i, ctx, last);
    }
    EXPECT_TRUE(trace_all_zero(g.trace()));
    EXPECT_EQ(g.i("sample_nbr"), 0);
    EXPECT_EQ(g.i("wp_nbr"), 0);
}

TEST(Grindle, DebugStopsAfter6000RowsAndKeepsCounting) {
    Grindle g;
    g.api().init();
    Course course({{50.0f, 10.0f, 0.0f}, {70.0f, 30.0f, 0.0f}, {0.0f, 0.0f, 0.0f}});
    VEHICLE_CONTEXT ctx = course.context(0.0f, 0.0f, 0.0f);
    karvona::test::step(g.plugin(), 0.1f, 0.1f, ctx);
    ctx = course.context(1.0f, 0.5f, 5.0f);
    karvona::test::step(g.plugin(), 0.1f, 0.2f, ctx);  // every measurement non-zero

    float a = 0.0f, b = 0.0f, c = 0.0f;
    // Each call writes its own number into three columns in different forms, so every row can
    // later be matched to the call that filled it. Whole and half numbers of this size are exact
    // in a float.
    auto record = [&](int n) {
        a = static_cast<float>(n);
        b = -a;
        c = a + 0.5f;
        g.debug(&ctx, &a, &b, &c);
    };
    for (int n = 0; n < kRows; ++n) record(n);

    // Calls past the table write nothing, neither a row nor anything beside it.
    std::vector<std::string> scalars;
    std::vector<float> before;
    for (const char* name : kVariables) {
        const std::string n = name;
        // The sample counter is left out because it must keep rising, and race_started because it
        // is not a float; both are checked on their own.
        if (n == "trace_debug" || n == "sample_nbr" || n == "race_started") continue;
        scalars.push_back(n);
        // The waypoint counter is small enough to convert to float without loss, so one vector can
        // hold all the saved values.
        before.push_back(n == "wp_nbr" ? static_cast<float>(g.i(name)) : g.f(name));
    }
    for (int n = kRows; n < kRows + 5; ++n) record(n);
    EXPECT_EQ(g.i("sample_nbr"), kRows + 5);
    for (std::size_t k = 0; k < scalars.size(); ++k) {
        const char* name = scalars[k].c_str();
        EXPECT_EQ(scalars[k] == "wp_nbr" ? static_cast<float>(g.i(name)) : g.f(name), before[k]) << name;
    }
    EXPECT_EQ(g.race_started(), 1);
    // These checks also show that the extra calls did not wrap around and overwrite the early
    // rows: row 0 still holds 0 and not 6000.
    for (int n = 0; n < kRows; ++n) {
        ASSERT_EQ(g.trace()[n][8], static_cast<float>(n)) << "row " << n;
        ASSERT_EQ(g.trace()[n][9], -static_cast<float>(n)) << "row " << n;
        ASSERT_EQ(g.trace()[n][13], n + 0.5f) << "row " << n;
    }

    // The counter is writable from outside; an index outside the table
    // selects no row, and the count stops at the largest int.
    g.api().reset();
    // A negative count still advances, from -3 to -2, but must not be used as an index, since that
    // would write in front of the table.
    g.i("sample_nbr") = -3;
    a = 42.0f;
    g.debug(&ctx, &a, &b, &c);
    EXPECT_EQ(g.i("sample_nbr"), -2);
    EXPECT_TRUE(trace_all_zero(g.trace()));
    // Adding 1 to INT_MAX would be signed overflow, which is undefined behaviour, so the counter
    // has to stay where it is.
    g.i("sample_nbr") = INT_MAX;
    g.debug(&ctx, &a, &b, &c);
    EXPECT_EQ(g.i("sample_nbr"), INT_MAX);
    EXPECT_TRUE(trace_all_zero(g.trace()));
}

}  // namespace

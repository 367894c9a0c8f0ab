// morvane through the loader: the underscored contract exports, the six
// geometry functions found by their C++ export names, and the driving law.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "karvona_test.h"

namespace {

using karvona::test::Course;

constexpr double kPi = 3.141592653589793;
// Presented as brakes, so that a step that does not brake shows it kept them.
constexpr float kPresentedBrakes = 0.25f;

// The geometry functions, typed as the library exports them (their export
// names encode exactly these parameter lists).
using GetDistanceFn = float (*)(float, float, float, float);
using Get2PointsAngleFn = float (*)(float, float, float, float);
using NormalizeAngleFn = float (*)(float);
using IntermediateWaypointFn = void (*)(VEHICLE_CONTEXT*, float&, float&);
using AxisAngleFn = float (*)(WAYPOINT*, float);
using NextWayPointAngleFn = float (*)(float, float, float, float, float);

struct Geometry {
    explicit Geometry(const karvona::loader::Plugin& plugin) {
        getDistance = find<GetDistanceFn>(plugin, "_Z11getDistanceffff");
        get2PointsAngle = find<Get2PointsAngleFn>(plugin, "_Z15get2PointsAngleffff");
        normalizeAngle = find<NormalizeAngleFn>(plugin, "_Z14normalizeAnglef");
        intermediateWaypoint = find<IntermediateWaypointFn>(plugin, "_Z20intermediateWaypointP15VEHICLE_CONTEXTRfS1_");
        getNextWayPointsAxisAngle = find<AxisAngleFn>(plugin, "_Z25getNextWayPointsAxisAngleP8WAYPOINTf");
        getNextWayPointAngle = find<NextWayPointAngleFn>(plugin, "_Z20getNextWayPointAnglefffff");
    }
    template <class Fn>
    static Fn find(const karvona::loader::Plugin& plugin, const char* name) {
        void* p = plugin.symbol(name);
        if (p == nullptr) throw std::runtime_error(std::string("morvane exports no ") + name);
        return reinterpret_cast<Fn>(p);
    }

    GetDistanceFn getDistance;
    Get2PointsAngleFn get2PointsAngle;
    NormalizeAngleFn normalizeAngle;
    IntermediateWaypointFn intermediateWaypoint;
    AxisAngleFn getNextWayPointsAxisAngle;
    NextWayPointAngleFn getNextWayPointAngle;
};

struct Out {
    float torque, steer, brakes;
};

class Morvane : public ::testing::Test {
protected:
    Morvane() : plugin_(karvona::test::load_fresh("morvane")), geometry_(plugin_) { plugin_.api().init(); }
    ~Morvane() override { plugin_.api().cleanup(); }

    Out step(VEHICLE_CONTEXT ctx, float dt = 1.0f) {
        Out out{0.5f, 0.0f, kPresentedBrakes};
        plugin_.api().progress(dt, 0.0f, &ctx, &out.torque, &out.steer, &out.brakes);
        return out;
    }
    // The car standing at `ctx` (a first step there, then the measured one):
    // no speed, no heading change.
    Out standing(VEHICLE_CONTEXT ctx) {
        step(ctx);
        return step(ctx);
    }
    // The car arriving at `ctx` along +x at `speed`, heading unchanged.
    Out moving(VEHICLE_CONTEXT ctx, float speed) {
        VEHICLE_CONTEXT before = ctx;
        before.x -= speed;
        step(before);
        return step(ctx);
    }

    karvona::loader::Plugin plugin_;
    Geometry geometry_;
};

// ---- geometry ----------------------------------------------------------------

TEST_F(Morvane, TwoPointsAngleAndItsVerticalThreshold) {
    const auto angle = geometry_.get2PointsAngle;
    const float justAbove = std::nextafter(0.1f, 1.0f);
    EXPECT_EQ(angle(0, 0, 0.1f, 5), 90.0f);  // |dx| not above 0.1
    EXPECT_EQ(angle(0, 0, -0.1f, 5), 90.0f);
    EXPECT_EQ(angle(0, 0, 0.05f, -5), -90.0f);
    EXPECT_EQ(angle(0, 0, 0, 0), -90.0f);  // the same point
    EXPECT_EQ(angle(3, -2, 3, -2), -90.0f);
    EXPECT_FLOAT_EQ(angle(0, 0, justAbove, 5), static_cast<float>(std::atan2(5.0, double(justAbove)) * 180 / kPi));
    EXPECT_LT(angle(0, 0, justAbove, 5), 89.0f);
    EXPECT_FLOAT_EQ(angle(1, 1, 4, 5), 53.130102f);
    EXPECT_FLOAT_EQ(angle(0, 0, -3, -4), -126.869898f);
    EXPECT_EQ(angle(0, 0, -1, 0), 180.0f);  // atan2's own range, no fold
    EXPECT_EQ(angle(0, 0, 7, 0), 0.0f);
}

TEST_F(Morvane, NormalizeAngleFoldsOnce) {
    const struct {
        float in, out;
    } rows[] = {{180, 180},   {-180, -180}, {-181, 179},    {181, -179}, {600, 240},
                {-540, -180}, {-600, -240}, {12.5f, 12.5f}, {359, -1}};
    for (const auto& r : rows) EXPECT_EQ(geometry_.normalizeAngle(r.in), r.out) << r.in;
}

TEST_F(Morvane, Distance) {
    EXPECT_EQ(geometry_.getDistance(0, 0, 3, 4), 5.0f);
    EXPECT_EQ(geometry_.getDistance(-1, -1, 2, 3), 5.0f);
    EXPECT_EQ(geometry_.getDistance(7, 7, 7, 7), 0.0f);
    EXPECT_FLOAT_EQ(geometry_.getDistance(1e20f, 0, -1e20f, 0), 2e20f);  // squares kept in double
}

TEST_F(Morvane, AimingPointBeforeTheWaypoint) {
    struct Aim {
        const char* what;
        float carX, carY;
        WAYPOINT w0, w1;
        float x, y;
    };
    const float tiny = std::numeric_limits<float>::denorm_min();
    const Aim aims[] = {
        {"80 from w0, leg 50: 5 before w0", 20, 0, {100, 0, 0}, {150, 0, 0}, 95, 0},
        {"8 from w0: 1 before w0", 92, 0, {100, 0, 0}, {150, 0, 0}, 99, 0},
        {"on w0: w0 itself", 100, 0, {100, 0, 0}, {150, 0, 0}, 100, 0},
        {"off the axis, leg (30, 40)", 10, -70, {10, 10, 0}, {40, 50, 0}, 7, 6},
        {"w1 on w0: w0 itself", 0, 0, {12, 16, 0}, {12, 16, 0}, 12, 16},
        {"a leg too short for the ratio: w0 itself", 10, 0, {0, 0, 0}, {tiny, 0, 0}, 0, 0},
    };
    for (const Aim& a : aims) {
        SCOPED_TRACE(a.what);
        Course course({a.w0, a.w1});
        VEHICLE_CONTEXT ctx = course.context(a.carX, a.carY, 0.0f);
        float x = -1, y = -1;
        geometry_.intermediateWaypoint(&ctx, x, y);
        EXPECT_NEAR(x, a.x, 1e-5);
        EXPECT_NEAR(y, a.y, 1e-5);
    }
}

TEST_F(Morvane, RelativeBearings) {
    WAYPOINT leg[] = {{0, 0, 0}, {0, 10, 0}};
    EXPECT_EQ(geometry_.getNextWayPointsAxisAngle(leg, 0), 90.0f);
    EXPECT_EQ(geometry_.getNextWayPointsAxisAngle(leg, 100), -10.0f);
    EXPECT_EQ(geometry_.getNextWayPointsAxisAngle(leg, -100), -170.0f);  // 190 folded
    // The point looked at first, the observer second.
    EXPECT_EQ(geometry_.getNextWayPointAngle(10, 10, 0, 0, 45), 0.0f);  // straight ahead
    EXPECT_EQ(geometry_.getNextWayPointAngle(0, 10, 0, 0, 0), 90.0f);
    EXPECT_EQ(geometry_.getNextWayPointAngle(0, 0, 0, 10, 0), -90.0f);
    EXPECT_EQ(geometry_.getNextWayPointAngle(-10, 0, 0, 0, -90), -90.0f);  // 180 + 90 folded
}

// ---- driving law ---------------------------------------------------------------

TEST_F(Morvane, SteeringRowsByAimedBearing) {
    // One waypoint left, straight along +x: the aimed bearing is -heading.
    struct Row {
        float angle, steer, torque;
    };
    const Row rows[] = {
        {10, 10.0f / 30, 1.0f}, {15, 0.5f, 1.0f},    {-15, -0.5f, 1.0f}, {15.5f, 15.5f / 45, 0.8f},
        {30, 30.0f / 45, 0.8f}, {30.5f, 0.5f, 0.6f}, {-40, -0.5f, 0.6f}, {45, 0.5f, 0.6f},
        {46, 1.0f, 0.4f},       {-100, -1.0f, 0.4f}, {170, 1.0f, 0.4f},  {-170, -1.0f, 0.4f},
        {-175, 1.0f, 0.2f},     {175, 1.0f, 0.2f},   {0, 0.0f, 1.0f},
    };
    Course course({{100.0f, 0.0f, 0.0f}});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.angle);
        const Out out = standing(course.context(0.0f, 0.0f, -r.angle));
        EXPECT_FLOAT_EQ(out.steer, r.steer);
        EXPECT_FLOAT_EQ(out.torque, r.torque);
        EXPECT_EQ(out.brakes, kPresentedBrakes);
    }
    // Blocked: full torque, steering as computed.
    const Out out = standing(course.context(0.0f, 0.0f, -100.0f, 0, 1));
    EXPECT_FLOAT_EQ(out.torque, 1.0f);
    EXPECT_FLOAT_EQ(out.steer, 1.0f);
}

// A two- or three-waypoint window: w0 at `w0`, then legs of `length` at the
// given bearings.
Course legs(WAYPOINT w0, float bearing1, float length1, float bearing2 = NAN, float length2 = 0) {
    std::vector<WAYPOINT> wps{w0};
    auto next = [&](float bearing, float length) {
        const WAYPOINT& from = wps.back();
        wps.push_back({from.x + length * static_cast<float>(std::cos(bearing * kPi / 180)),
                       from.y + length * static_cast<float>(std::sin(bearing * kPi / 180)), 0.0f});
    };
    next(bearing1, length1);
    if (!std::isnan(bearing2)) next(bearing2, length2);
    return Course(wps);
}

TEST_F(Morvane, BrakeRulesAndApproachLimit) {
    struct Rule {
        const char* what;
        Course course;
        float x, y, heading, speed;
        unsigned char blocked;
        float torque, brakes;  // brakes kPresentedBrakes: not written
    };
    const float kept = kPresentedBrakes;
    Rule rules[] = {
        // Rule 1: leg turning 45, aiming point 13.7 away.
        {"rule 1", legs({15, 0, 0}, 45, 20), 0, 0, 0, 21, 0, 0.2f, 1.0f},
        {"rule 1, not above 20", legs({15, 0, 0}, 45, 20), 0, 0, 0, 19, 0, 0.2f, kept},  // approach limit only
        {"rule 1 while blocked", legs({15, 0, 0}, 45, 20), 0, 0, 0, 21, 1, 0.2f, 1.0f},
        // Rule 2: leg turning 60, aiming point 42.7 away, w1 73.6 away.
        {"rule 2", legs({45, 0, 0}, 60, 40), 0, 0, 0, 31, 0, 0.0f, 1.0f},
        {"rule 2, not above 30", legs({45, 0, 0}, 60, 40), 0, 0, 0, 29, 0, 1.0f, kept},
        {"rules 1 and 2: the later torque", legs({12, 0, 0}, 60, 40), 0, 0, 0, 31, 0, 0.0f, 1.0f},
        // Rule 3, with one waypoint left: aimed bearing 40.
        {"rule 3", Course({{30, 0, 0}}), 0, 0, -40, 15, 0, 0.0f, 1.0f},
        {"rule 3, not above 14", Course({{30, 0, 0}}), 0, 0, -40, 14, 0, 0.6f, kept},
        {"rule 3, 40 away: not below 40", Course({{40, 0, 0}}), 0, 0, -40, 15, 0, 0.6f, kept},
        // Blocked sets full torque before the rules, so rule 3 still cuts it.
        {"rule 3 while blocked", Course({{30, 0, 0}}), 0, 0, -40, 15, 1, 0.0f, 1.0f},
        {"one waypoint left: only rule 3", Course({{30, 0, 0}}), 0, 0, -30, 50, 0, 0.8f, kept},
        // Rule 4: leg turning 120, aiming point 16 away.
        {"rule 4", legs({15, 0, 0}, 120, 20), 0, 0, 0, 11, 0, 0.0f, 1.0f},
        {"rule 4, not above 10: approach limit 0.2", legs({15, 0, 0}, 120, 20), 0, 0, 0, 10, 0, 0.2f, kept},
        // Rule 5: leg turning 25, w1 48.9 away.
        {"rule 5", legs({30, 0, 0}, 25, 20), 0, 0, 0, 24, 0, 0.0f, 1.0f},
        {"rule 5, not above 23", legs({30, 0, 0}, 25, 20), 0, 0, 0, 23, 0, 1.0f, kept},
        // Rule 6: straight leg, then a 90 degree turn at w1, 70 away.
        {"rule 6", legs({40, 0, 0}, 0, 30, 90, 30), 0, 0, 0, 41, 0, 0.0f, 1.0f},
        {"rule 6, not above 40", legs({40, 0, 0}, 0, 30, 90, 30), 0, 0, 0, 40, 0, 1.0f, kept},
        {"rule 6 needs three waypoints", legs({40, 0, 0}, 0, 30), 0, 0, 0, 60, 0, 1.0f, kept},
        // Approach limit, without brake rules.
        {"leg turning 35, aiming point 27 away: 0.3", legs({30, 0, 0}, 35, 40), 0, 0, 0, 0, 0, 0.3f, kept},
        {"aiming point 36 away: no limit", legs({40, 0, 0}, 35, 40), 0, 0, 0, 0, 0, 1.0f, kept},
        {"leg turning 25: no limit", legs({30, 0, 0}, 25, 40), 0, 0, 0, 0, 0, 1.0f, kept},
        {"axis 30.5 truncates to 30: no limit", legs({30, 0, 0}, 0, 40), 0, 0, -30.5f, 0, 0, 0.6f, kept},
        // On w0 the target is w1, exactly 30 or 20 away; leg turning 53.
        {"w1 30 away: not below 30", Course({{0, 0, 0}, {18, 24, 0}}), 0, 0, 0, 0, 0, 0.4f, kept},
        {"w1 20 away: 0.3, not below 20", Course({{0, 0, 0}, {12, 16, 0}}), 0, 0, 0, 0, 0, 0.3f, kept},
        // axisAngle 40.9 truncates to 40 (not above 40), 41 does not.
        {"axis 40.9", legs({20, 0, 0}, 0, 40), 5, 5, -40.9f, 21, 0, 0.2f, kept},
        {"axis -40.9", legs({20, 0, 0}, 0, 40), 5, -5, 40.9f, 21, 0, 0.2f, kept},
        {"axis 41", legs({20, 0, 0}, 0, 40), 5, 5, -41.0f, 21, 0, 0.2f, 1.0f},
    };
    for (Rule& r : rules) {
        SCOPED_TRACE(r.what);
        const Out out = moving(r.course.context(r.x, r.y, r.heading, 0, r.blocked), r.speed);
        EXPECT_NEAR(out.torque, r.torque, 1e-6);
        EXPECT_EQ(out.brakes, r.brakes);
    }
}

TEST_F(Morvane, AtTheAimingPointTheCarLooksAtTheNextWaypoint) {
    // Leg w0 -> w1 = (30, 40); the car 0.6 from the aiming point, off the
    // line, so that the aiming point and w1 lie in different directions.
    Course course({{20, 0, 0}, {50, 40, 0}});
    VEHICLE_CONTEXT ctx = course.context(20.5f, -0.3f, 40.0f);
    float ix, iy;
    geometry_.intermediateWaypoint(&ctx, ix, iy);
    ASSERT_LT(geometry_.getDistance(ctx.x, ctx.y, ix, iy), 1.0f);

    const float toNext = geometry_.getNextWayPointAngle(50, 40, ctx.x, ctx.y, 40.0f);  // about 13.8
    Out out = standing(ctx);
    EXPECT_FLOAT_EQ(out.steer, toNext / 30);
    EXPECT_FLOAT_EQ(out.torque, 1.0f);

    // Facing +x at 21: the leg turns 53, and rule 1 would fire on the aiming
    // point 0.6 away; w1, 49.9 away, is too far for any rule.
    ctx.heading = 0.0f;
    out = moving(ctx, 21.0f);
    EXPECT_FLOAT_EQ(out.steer, 1.0f);  // 53.8: full lock
    EXPECT_FLOAT_EQ(out.torque, 0.4f);
    EXPECT_EQ(out.brakes, kPresentedBrakes);
}

TEST_F(Morvane, TurnAnticipation) {
    // One waypoint straight ahead after the move: raw aimed bearing 0.
    Course course({{100.0f, 0.0f, 0.0f}});
    step(course.context(-4.0f, 0.0f, -3.0f));
    // 4 units in one time unit, heading changed by +3: 0 - 3 * 4 / 3 = -4.
    Out out = step(course.context(0.0f, 0.0f, 0.0f));
    EXPECT_NEAR(out.steer, -4.0f / 30, 1e-6);
    EXPECT_FLOAT_EQ(out.torque, 1.0f);

    // Raw 175 plus 10: 185, folded to -175: the reverse row.
    step(course.context(-3.0f, 0.0f, -165.0f));
    out = step(course.context(0.0f, 0.0f, -175.0f));
    EXPECT_FLOAT_EQ(out.steer, 1.0f);
    EXPECT_FLOAT_EQ(out.torque, 0.2f);
}

TEST(MorvaneState, FirstStepMeasuresNothingAndLaterRacesCarryTheLastStep) {
    // Rule 3's situation (aimed bearing 40, 30 away), reached after a jump.
    Course course({{30, 0, 0}});
    auto drive = [](const karvona::loader::Plugin& plugin, VEHICLE_CONTEXT ctx) {
        Out out{0.5f, 0.0f, kPresentedBrakes};
        plugin.api().progress(1.0f, 0.0f, &ctx, &out.torque, &out.steer, &out.brakes);
        return out;
    };

    auto fresh = karvona::test::load_fresh("morvane");
    fresh.api().init();
    Out out = drive(fresh, course.context(0, 0, -40));
    EXPECT_FLOAT_EQ(out.torque, 0.6f);  // speed 0: no rule
    EXPECT_EQ(out.brakes, kPresentedBrakes);

    // A first step far from the origin: the position stored at load is not
    // a previous step, so it measures no speed either.
    Course farCourse({{1030, 0, 0}});
    auto farAway = karvona::test::load_fresh("morvane");
    farAway.api().init();
    out = drive(farAway, farCourse.context(1000, 0, -40));
    EXPECT_FLOAT_EQ(out.torque, 0.6f);
    EXPECT_EQ(out.brakes, kPresentedBrakes);

    // The same step as the first of a second race: measured against the
    // last step of the first race, 1000 units away, it brakes.
    auto raced = karvona::test::load_fresh("morvane");
    raced.api().init();
    drive(raced, course.context(-1000, 0, -40));
    raced.api().reset();
    raced.api().cleanup();
    raced.api().init();
    raced.api().reset();
    out = drive(raced, course.context(0, 0, -40));
    EXPECT_FLOAT_EQ(out.torque, 0.0f);
    EXPECT_EQ(out.brakes, 1.0f);
    // The step after it measures the car's own motion again.
    out = drive(raced, course.context(0, 0, -40));
    EXPECT_FLOAT_EQ(out.torque, 0.6f);
    EXPECT_EQ(out.brakes, kPresentedBrakes);
}

TEST_F(Morvane, StepWithoutTimeKeepsTheLastSpeed) {
    // Rule 3 holds at speed 15; a step of no time keeps that speed, a
    // negative one too, instead of dividing by it.
    Course course({{30, 0, 0}});
    step(course.context(-15, 0, -40));
    Out out = step(course.context(0, 0, -40));
    EXPECT_EQ(out.brakes, 1.0f);
    for (float dt : {0.0f, -1.0f}) {
        out = step(course.context(0, 0, -40), dt);
        EXPECT_EQ(out.brakes, 1.0f) << dt;
        EXPECT_TRUE(std::isfinite(out.torque) && std::isfinite(out.steer)) << dt;
    }
}

TEST(MorvaneContract, UnderscoredExportsOnly) {
    auto plugin = karvona::test::load_fresh("morvane");
    for (const char* name : {"GetDescription", "GetTuningParameters", "Init", "Reset", "Progress", "Cleanup"}) {
        EXPECT_EQ(plugin.symbol(name), nullptr) << name;
        EXPECT_NE(plugin.symbol(("_" + std::string(name)).c_str()), nullptr) << name;
    }
    // The loader resolved every contract function through the underscored names.
    EXPECT_EQ(reinterpret_cast<void*>(plugin.api().progress), plugin.symbol("_Progress"));
    EXPECT_EQ(reinterpret_cast<void*>(plugin.api().get_description), plugin.symbol("_GetDescription"));
    const char* text = plugin.description();
    ASSERT_NE(text, nullptr);
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_EQ(std::strchr(text, '\n'), nullptr);  // one line
    TUNING_PARAMETERS tuning{0.0f, 0.0f};
    EXPECT_EQ(plugin.api().get_tuning_parameters(&tuning), &tuning);
    EXPECT_EQ(tuning.torqueBalance, 0.2f);
    EXPECT_EQ(tuning.brakeBalance, 0.4f);
    // The geometry functions can be called before _Init.
    EXPECT_EQ(Geometry(plugin).getDistance(0, 0, 6, 8), 10.0f);
}

}  // namespace

// drassel_mini through the loader: five exports, the memorised schedule keyed
// by the waypoint's truncated coordinates, stepped steering, blocked override.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "karvona_test.h"

namespace {

using karvona::loader::Plugin;

// What the host presents on entry: the previous step's torque and steering,
// and brakes the test can tell apart from a written 0 or 1.
constexpr float kPresentedTorque = 0.8f;
constexpr float kPresentedSteer = 0.123f;
constexpr float kBrakeSentinel = 0.25f;
constexpr float kUntouched = kBrakeSentinel;

// A waypoint the course does not know: the general schedule applies.
constexpr WAYPOINT kUnknown{1000.0f, 1000.0f, 0.0f};

struct Out {
    float torque, steer, brakes;
};

// One step with the current waypoint at `w0` and the car at w0 - (dx, dy).
Out drive(const Plugin& plugin, WAYPOINT w0, float dx, float dy, float heading, float torque = kPresentedTorque,
          unsigned char blocked = 0) {
    karvona::test::Course course({w0});
    VEHICLE_CONTEXT ctx = course.context(w0.x - dx, w0.y - dy, heading, 0, blocked);
    Out out{torque, kPresentedSteer, kBrakeSentinel};
    plugin.api().progress(0.1f, 1.0f, &ctx, &out.torque, &out.steer, &out.brakes);
    return out;
}

// Heading straight at the waypoint, so that steering leaves the torque alone.
float facing(float dx, float dy) { return static_cast<float>(std::atan2(dy, dx) * 57.29577951308232); }

class DrasselMini : public ::testing::Test {
protected:
    Plugin plugin = karvona::test::load_fresh("drassel_mini");
};

TEST_F(DrasselMini, LoadsWithFiveExportsAndNoDescription) {
    EXPECT_EQ(plugin.api().get_description, nullptr);
    EXPECT_EQ(plugin.description(), nullptr);
    EXPECT_EQ(plugin.symbol("GetDescription"), nullptr);
    EXPECT_EQ(plugin.symbol("_GetDescription"), nullptr);
    EXPECT_NE(plugin.api().get_tuning_parameters, nullptr);
    EXPECT_NE(plugin.api().init, nullptr);
    EXPECT_NE(plugin.api().reset, nullptr);
    EXPECT_NE(plugin.api().progress, nullptr);
    EXPECT_NE(plugin.api().cleanup, nullptr);
}

TEST_F(DrasselMini, TuningSetsOnlyTheTorqueBalance) {
    for (float caller_value : {0.9f, -3.5f, 0.0f}) {
        TUNING_PARAMETERS tuning{-1.0f, caller_value};
        EXPECT_EQ(plugin.api().get_tuning_parameters(&tuning), &tuning);
        EXPECT_EQ(tuning.torqueBalance, 0.5f);
        EXPECT_EQ(tuning.brakeBalance, caller_value);
    }
    TUNING_PARAMETERS tuning{0.0f, std::numeric_limits<float>::quiet_NaN()};
    plugin.api().get_tuning_parameters(&tuning);
    EXPECT_TRUE(std::isnan(tuning.brakeBalance));
}

TEST_F(DrasselMini, KeepsNoStateBetweenSteps) {
    const Out first = drive(plugin, {-218.0f, -210.0f, 0.0f}, 30.0f, 10.0f, 12.0f);
    plugin.api().init();
    drive(plugin, kUnknown, 3.0f, 1.0f, 100.0f, 0.1f, 1);
    plugin.api().reset();
    drive(plugin, {0.0f, -6.0f, 0.0f}, 1.0f, 0.0f, -170.0f);
    plugin.api().cleanup();
    const Out again = drive(plugin, {-218.0f, -210.0f, 0.0f}, 30.0f, 10.0f, 12.0f);
    EXPECT_EQ(again.torque, first.torque);
    EXPECT_EQ(again.steer, first.steer);
    EXPECT_EQ(again.brakes, first.brakes);
    EXPECT_EQ(first.torque, 0.05f);
}

TEST_F(DrasselMini, WaypointKeyIsTruncatedTowardZero) {
    // All at distanceSq 1000 (30, 10): the general schedule gives 0.7 there.
    struct Case {
        WAYPOINT w0;
        float torque;
    };
    const Case cases[] = {
        {{-49.7f, 208.9f, 0.0f}, 0.7f},   // key (-49, 208): not on the course
        {{-50.3f, 208.9f, 0.0f}, 0.05f},  // key (-50, 208)
        {{-50.0f, 208.0f, 0.0f}, 0.05f}, {{-50.99f, 208.99f, 0.0f}, 0.05f},
        {{-51.0f, 208.0f, 0.0f}, 0.7f},  {{0.4f, -10.6f, 0.0f}, 0.7f},  // key (0, -10): not on the course
        {{0.4f, -6.6f, 0.0f}, 0.2f},                                    // key (0, -6)
        {{-0.7f, -6.2f, 0.0f}, 0.2f},                                   // -0.7 truncates to 0 as well
        {{0.9f, 74.5f, 0.0f}, 1.0f},                                    // the other waypoint with x = 0
        {{207.5f, -20.5f, 0.0f}, 0.15f},                                // key (207, -20)
        {{-20.0f, 207.0f, 0.0f}, 0.7f},                                 // both numbers must match, in order
        {{207.0f, -57.0f, 0.0f}, 0.7f},
    };
    for (const Case& c : cases) {
        const Out out = drive(plugin, c.w0, 30.0f, 10.0f, facing(30.0f, 10.0f));
        EXPECT_FLOAT_EQ(out.torque, c.torque) << c.w0.x << "," << c.w0.y;
        EXPECT_EQ(out.brakes, kUntouched) << c.w0.x << "," << c.w0.y;
    }
}

TEST_F(DrasselMini, NonFiniteOrHugeCoordinatesMatchNoKnownWaypoint) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The car at (-260, -210), heading 0. Whatever the coordinate, the
    // general schedule applies, in its last band (torque 0.9); the steering
    // row then scales it as usual.
    struct Case {
        WAYPOINT w0;
        float torque, steer;  // steer NaN: a not-a-number bearing, not checked
    };
    const Case cases[] = {
        {{nan, -210.0f, 0.0f}, 0.45f, -1.0f},                                                 // no dx: level, so -90
        {{inf, -210.0f, 0.0f}, 0.9f, 0.0f},      {{-inf, -210.0f, 0.0f}, 0.9f / 3.0f, 1.0f},  // straight behind
        {{3.0e9f, -210.0f, 0.0f}, 0.9f, 0.0f},   {{-4294967296.0f - 218.0f, -210.0f, 0.0f}, 0.9f / 3.0f, 1.0f},
        {{-218.0f, 1.0e30f, 0.0f}, 0.45f, 1.0f}, {{-218.0f, nan, 0.0f}, 0.9f, nan},
    };
    for (const Case& c : cases) {
        karvona::test::Course course({c.w0});
        VEHICLE_CONTEXT ctx = course.context(-260.0f, -210.0f, 0.0f);
        Out out{kPresentedTorque, kPresentedSteer, kBrakeSentinel};
        plugin.api().progress(0.1f, 1.0f, &ctx, &out.torque, &out.steer, &out.brakes);
        EXPECT_FLOAT_EQ(out.torque, c.torque) << c.w0.x << "," << c.w0.y;
        if (!std::isnan(c.steer)) {
            EXPECT_FLOAT_EQ(out.steer, c.steer) << c.w0.x << "," << c.w0.y;
        }
        EXPECT_EQ(out.brakes, kUntouched) << c.w0.x << "," << c.w0.y;
    }
}

TEST_F(DrasselMini, BandLimitsAreStrict) {
    struct Case {
        WAYPOINT w0;
        float dx, dy;
        float torque, brakes;  // torque kPresentedTorque: not written
    };
    const WAYPOINT w218{-218.0f, -210.0f, 0.0f}, w179{-179.0f, 256.0f, 0.0f}, w404{404.0f, -31.0f, 0.0f},
        w138{138.0f, -95.0f, 0.0f}, w259{-259.0f, 297.0f, 0.0f}, w425{425.0f, -10.0f, 0.0f}, w339{-339.0f, 42.0f, 0.0f},
        w0_6{0.0f, -6.0f, 0.0f}, w2{2.0f, -237.0f, 0.0f}, w374{-374.0f, -118.0f, 0.0f};
    const Case cases[] = {
        {w218, 4.0f, 1.99f, kPresentedTorque, 1.0f},  // 19.96: brake
        {w218, 4.0f, 2.0f, 0.05f, kUntouched},        // exactly 20: the next band
        {w218, 50.0f, 9.9f, 0.05f, kUntouched},
        {w218, 50.0f, 10.0f, 1.0f, kUntouched},  // exactly 2600
        {w179, 0.5f, 0.5f, kPresentedTorque, 1.0f},
        {w179, 1.0f, 0.0f, 0.05f, kUntouched},  // exactly 1
        {w179, 14.0f, 2.0f, 0.1f, kUntouched},  // exactly 200
        {w179, 40.0f, 0.0f, 1.0f, kUntouched},
        {w404, 7.0f, 0.9f, kPresentedTorque, 1.0f},
        {w404, 7.0f, 1.0f, 0.05f, kUntouched},  // exactly 50
        {w404, 14.0f, 2.0f, 0.1f, kUntouched},
        {w404, 44.0f, 8.0f, 0.6f, kUntouched},  // exactly 2000
        {w404, 60.0f, 19.9f, 0.6f, kUntouched},
        {w404, 60.0f, 20.0f, 1.0f, kUntouched},  // exactly 4000
        {w138, 3.0f, 0.9f, kPresentedTorque, 1.0f},
        {w138, 3.0f, 1.0f, 0.1f, kUntouched},  // exactly 10
        {w138, 100.0f, 0.0f, 0.3f, kUntouched},
        {w259, 3.0f, 0.0f, 0.1f, 1.0f},  // torque 0.1 and brake
        {w259, 3.0f, 1.0f, 0.1f, kUntouched},
        {w425, 7.0f, 4.0f, 0.05f, 1.0f},        // 65: torque 0.05 and brake
        {w425, 7.0f, 5.0f, 0.05f, kUntouched},  // 74
        {w339, 120.0f, 59.9f, 1.0f, kUntouched},
        {w339, 120.0f, 60.0f, 0.7f, kUntouched},     // exactly 18000
        {w0_6, 7.0f, 3.0f, kPresentedTorque, 1.0f},  // 58
        {w0_6, 7.0f, 4.0f, 0.05f, kUntouched},       // 65
        {w2, 50.0f, 10.0f, 0.7f, kUntouched},
        {w374, 2.0f, 0.0f, 0.3f, kUntouched},  // a single band applies everywhere
        {w374, 1000.0f, 0.0f, 0.3f, kUntouched},
        {kUnknown, 3.0f, 0.9f, kPresentedTorque, 1.0f},
        {kUnknown, 3.0f, 1.0f, 0.1f, kUntouched},   // exactly 10
        {kUnknown, 14.0f, 2.0f, 0.2f, kUntouched},  // exactly 200
        {kUnknown, 30.0f, 10.0f, 0.7f, kUntouched},
        {kUnknown, 40.0f, 0.0f, 0.9f, kUntouched},
    };
    for (const Case& c : cases) {
        const Out out = drive(plugin, c.w0, c.dx, c.dy, facing(c.dx, c.dy));
        EXPECT_FLOAT_EQ(out.torque, c.torque) << c.w0.x << "," << c.w0.y << " at " << c.dx << "," << c.dy;
        EXPECT_EQ(out.brakes, c.brakes) << c.w0.x << "," << c.w0.y << " at " << c.dx << "," << c.dy;
    }
}

TEST_F(DrasselMini, BrakeBandKeepsThePresentedTorqueAndScalesIt) {
    // (-218, -210) at distanceSq 18 brakes; the bearing of (3, 3) is 45.
    const WAYPOINT w0{-218.0f, -210.0f, 0.0f};
    struct Case {
        float heading;
        float torque, steer;
    };
    const Case cases[] = {
        {45.0f, kPresentedTorque, 0.0f},                   // straight at it: untouched
        {-15.0f, kPresentedTorque * 0.5f, 1.0f},           // 60 degrees: halved
        {220.0f, kPresentedTorque * (1.0f / 3.0f), 1.0f},  // -175 degrees: a third
    };
    for (const Case& c : cases) {
        const Out out = drive(plugin, w0, 3.0f, 3.0f, c.heading);
        EXPECT_FLOAT_EQ(out.torque, c.torque) << c.heading;
        EXPECT_NEAR(out.steer, c.steer, 1e-5) << c.heading;
        EXPECT_EQ(out.brakes, 1.0f) << c.heading;
    }
    // A torque-and-brake band writes its torque, then steering scales it.
    const Out scaled = drive(plugin, {-259.0f, 297.0f, 0.0f}, 3.0f, 0.0f, 60.0f);
    EXPECT_FLOAT_EQ(scaled.torque, 0.05f);
    EXPECT_EQ(scaled.steer, -1.0f);
    EXPECT_EQ(scaled.brakes, 1.0f);
}

TEST_F(DrasselMini, TheHostsPreviousTorqueCarriesIntoABrakeBand) {
    karvona::test::Course course({{-218.0f, -210.0f, 0.0f}});
    VEHICLE_CONTEXT far = course.context(-268.0f, -210.0f, 0.0f);  // 2500: torque 0.05
    karvona::test::Commands out = karvona::test::step(plugin, 0.1f, 0.1f, far);
    EXPECT_FLOAT_EQ(out.torque, 0.05f);
    VEHICLE_CONTEXT close = course.context(-222.0f, -210.0f, -100.0f);  // 16: brake, 100 degrees
    out = karvona::test::step(plugin, 0.1f, 0.2f, close, out);
    EXPECT_FLOAT_EQ(out.torque, 0.025f);
    EXPECT_EQ(out.brakes, 1.0f);
    EXPECT_EQ(out.steer, 1.0f);
}

TEST_F(DrasselMini, SteeringRowsByWholeDegrees) {
    // The unknown waypoint 40 ahead along +x: torque 0.9, bearing 0, so the
    // relative bearing is -heading, folded once.
    struct Case {
        float heading;
        float steer, torque_factor;
    };
    const float third = 1.0f / 3.0f;
    const Case cases[] = {
        {0.0f, 0.0f, 1.0f},
        {-20.0f, 20.0f * (1.0f / 45.0f), 1.0f},
        {30.5f, -30.5f * (1.0f / 45.0f), 1.0f},  // 30 whole degrees: proportional
        {-31.0f, 0.5f, 1.0f},
        {-45.9f, 0.5f, 1.0f},  // 45 whole degrees: half lock
        {46.0f, -1.0f, 0.5f},
        {-170.9f, 1.0f, 0.5f},  // 170 whole degrees: full lock toward it
        {170.9f, -1.0f, 0.5f},
        {175.0f, 1.0f, third},  // -175: always to the positive side
        {-171.0f, 1.0f, third},
        {180.0f, 1.0f, third},                     // -180 stays -180
        {-200.0f, -1.0f, 0.5f},                    // 200 folds to -160
        {300.0f, 1.0f, 0.5f},                      // -300 folds to 60
        {-330.0f, -30.0f * (1.0f / 45.0f), 1.0f},  // 330 folds to -30
    };
    for (const Case& c : cases) {
        const Out out = drive(plugin, kUnknown, 40.0f, 0.0f, c.heading);
        EXPECT_NEAR(out.steer, c.steer, 1e-5) << c.heading;
        EXPECT_FLOAT_EQ(out.torque, 0.9f * c.torque_factor) << c.heading;
        EXPECT_EQ(out.brakes, kUntouched) << c.heading;
    }
}

TEST_F(DrasselMini, WithinOneUnitOfXTheLineOfSightIsVertical) {
    // Close to the unknown waypoint (distanceSq below 10: brakes, torque kept).
    struct Case {
        float dx, dy, heading;
        float steer;
    };
    const Case cases[] = {
        {0.99f, 0.01f, 90.0f, 0.0f},  // +90 although the waypoint is nearly level
        {-0.99f, 0.01f, 90.0f, 0.0f}, {0.5f, -0.01f, -90.0f, 0.0f},
        {0.5f, 0.0f, -90.0f, 0.0f},                                // level counts as below
        {0.0f, 2.0f, 90.0f, 0.0f},    {1.0f, 1.0f, 90.0f, -0.5f},  // one whole unit: atan2, 45 degrees
        {-1.0f, 0.5f, 90.0f, 1.0f},                                // atan2: 153.4, relative 63.4
    };
    for (const Case& c : cases) {
        const Out out = drive(plugin, kUnknown, c.dx, c.dy, c.heading);
        EXPECT_NEAR(out.steer, c.steer, 1e-6) << c.dx << "," << c.dy;
        EXPECT_EQ(out.brakes, 1.0f);
    }
}

TEST_F(DrasselMini, BlockedPushesTowardTheWaypointSide) {
    struct Case {
        WAYPOINT w0;
        float dx, dy;
        unsigned char blocked;
        float steer, brakes;
    };
    const Case cases[] = {
        {kUnknown, 30.0f, 10.0f, 1, 0.6f, kUntouched},  // waypoint above the car
        {kUnknown, 30.0f, 0.0f, 1, -0.6f, kUntouched},  // level
        {kUnknown, 30.0f, -10.0f, 255, -0.6f, kUntouched},
        {kUnknown, -1.0f, 2.0f, 1, 0.6f, 1.0f},  // the schedule still brakes
        {{-218.0f, -210.0f, 0.0f}, 3.0f, -3.0f, 1, -0.6f, 1.0f},
    };
    for (const Case& c : cases) {
        const Out out = drive(plugin, c.w0, c.dx, c.dy, 170.0f, kPresentedTorque, c.blocked);
        EXPECT_FLOAT_EQ(out.torque, 0.6f) << c.dx << "," << c.dy;
        EXPECT_FLOAT_EQ(out.steer, c.steer) << c.dx << "," << c.dy;
        EXPECT_EQ(out.brakes, c.brakes) << c.dx << "," << c.dy;
    }
}

}  // namespace

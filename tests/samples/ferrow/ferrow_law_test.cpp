// ferrow's driving law through the loader, as the host calls it: the first
// step of a race, waypoint changes, the braking latch, the start-dependent turn
// penalty, the finish straight, the blocked override, the vertical line of
// sight, the speed limit and the throttle memory.
//
// Most scenarios put the car on the x axis heading along it toward the
// waypoint (1000, 0), followed by (1000, 100): a relative bearing of 0, so the
// steering is 0, and a 90-degree turn at the waypoint with a 100-long next leg,
// so the speed limit is 75 - 14 ln 90 - 1 = 11.0027 and the braking distance
// at speed s is (s^2 - 121.06) / 48 + 5.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ferrow_driver.h"

namespace {

using ferrow_test::Driver;
using ferrow_test::LoggingDriver;
using ferrow_test::Pose;
using ferrow_test::Window;
using karvona::test::Commands;

constexpr WAYPOINT kCorner{1000, 0, 0};
constexpr WAYPOINT kAfterCorner{1000, 100, 0};
constexpr WAYPOINT kBackAcross{0, 100, 0};
const Window kToCorner{kCorner, kAfterCorner, kBackAcross};
const Window kPastCorner{kAfterCorner, kBackAcross};

Pose on_axis(float x) { return {x, 0, 0}; }

// ---- Exports ----------------------------------------------------------------

TEST(FerrowExports, DescriptionAndTuningPair) {
    Driver car;
    ASSERT_NE(car.plugin().api().get_description, nullptr);
    EXPECT_STREQ(car.plugin().api().get_description(), "Pellimar");
    TUNING_PARAMETERS pair{-1, -1};
    EXPECT_EQ(car.plugin().api().get_tuning_parameters(&pair), &pair);
    EXPECT_EQ(pair.torqueBalance, 0.5f);
    EXPECT_EQ(pair.brakeBalance, 0.5f);
}

// ---- First step of a race ---------------------------------------------------

TEST(FerrowRaceStart, FirstStepAfterInitHasNoSpeedAndFullThrottle) {
    // The stored position is (0, 0) after Init, so the first step measures no
    // movement even though the car is 985 from the origin and would be 15 from
    // a sharp corner at speed 985.
    Driver car;
    car.init();
    const auto first = car.drive(1.0f, on_axis(985), kToCorner);
    EXPECT_EQ(first.torque, 1.0f);
    EXPECT_EQ(first.steer, 0.0f);
    EXPECT_EQ(first.brakes, 0.0f);
}

TEST(FerrowRaceStart, FirstStepAfterResetMeasuresFromThePreviousRace) {
    // Race 1 ends at (925, 0). After Reset alone the next race's first step at
    // (985, 0) is measured from there: speed 60, braking distance 77.5 > 15.
    Driver car;
    car.init();
    car.drive(1.0f, on_axis(900), kToCorner);
    EXPECT_EQ(car.drive(1.0f, on_axis(925), kToCorner).brakes, 0.0f);
    car.reset();
    const auto first = car.drive(1.0f, on_axis(985), kToCorner);
    EXPECT_EQ(first.brakes, 1.0f);
    EXPECT_FLOAT_EQ(first.torque, 0.001f);

    // The same race restarted with Init measures nothing at its first step.
    Driver again;
    again.init();
    again.drive(1.0f, on_axis(900), kToCorner);
    again.drive(1.0f, on_axis(925), kToCorner);
    again.init();
    const auto restarted = again.drive(1.0f, on_axis(985), kToCorner);
    EXPECT_EQ(restarted.brakes, 0.0f);
    EXPECT_EQ(restarted.torque, 1.0f);
}

TEST(FerrowRaceStart, NewRaceForgetsTheLastBearingAndTheDriftReference) {
    // The car stands 15 below (100, 100), so its relative bearing is exactly
    // 90 - heading. Race 1 ends with bearing `previous`; race 2 starts with
    // `first`. Starting from a last bearing of 0, the damping saturates the
    // steering; starting from a drift reference of 0, the reference is taken
    // from the first step and there is no drift cut.
    struct Case {
        const char* what;
        float previous, first;
    };
    const Case cases[] = {
        {"same bearing as the previous race's last", 40, 40},
        {"bearing 30 above the previous race's last", 10, 40},
    };
    const Window window{{100, 100, 0}, {100, 200, 0}};
    for (const Case& c : cases) {
        Driver car;
        car.init();
        car.drive(0.0f, {100, 85, 90 - c.previous}, window);
        car.reset();
        const auto first = car.drive(0.0f, {100, 85, 90 - c.first}, window);
        EXPECT_EQ(first.steer, 1.0f) << c.what;
        EXPECT_EQ(first.torque, 1.0f) << c.what;
    }
}

TEST(FerrowSpeed, MeasuredOnlyForAPositiveTimeStep) {
    // Read back through the driving log's fourth column; the car moves 10.
    struct Case {
        float dt;
        double speed;
    };
    const Case cases[] = {{0.5f, 20}, {0.0f, 0}, {-0.5f, 0}};
    const Window window{{500, 10, 0}, {500, 500, 0}};
    for (const Case& c : cases) {
        LoggingDriver logged;
        logged.driver().init();
        logged.driver().drive(1.0f, {10, 10, 0}, window);
        logged.driver().drive(c.dt, {20, 10, 0}, window);
        EXPECT_NEAR(logged.last_driving_row().at(3), c.speed, 1e-6) << "dt " << c.dt;
    }
}

// ---- Braking latch ----------------------------------------------------------

struct LatchStep {
    const char* what;
    float x;  // the car is on the x axis, heading along it
    const Window* window;
    float brakes;  // expected
};

void run_latch(const std::vector<LatchStep>& steps) {
    Driver car;
    car.init();
    for (const LatchStep& s : steps) {
        const auto out = car.drive(1.0f, on_axis(s.x), *s.window);
        EXPECT_EQ(out.brakes, s.brakes) << s.what;
        if (s.brakes == 1.0f) {
            EXPECT_FLOAT_EQ(out.torque, 0.001f) << s.what;
        }
    }
}

// Shared beginning: the request is raised at (985, 0) and then holds although
// the car is far enough from the corner; at speed 15 it does not brake but the
// request stays.
const std::vector<LatchStep> kLatchRaised{
    {"first step", 900, &kToCorner, 0},
    {"speed 30, 70 to go: braking distance 21.2", 930, &kToCorner, 0},
    {"speed 55, 15 to go: braking distance 65.5", 985, &kToCorner, 1},
    {"speed 25, 40 to go: 15.5 would not brake, the request holds", 960, &kToCorner, 1},
    {"speed 15 is not above the braking minimum", 945, &kToCorner, 0},
    {"speed 25 again: still requested", 920, &kToCorner, 1},
};

std::vector<LatchStep> latch_then(std::vector<LatchStep> tail) {
    std::vector<LatchStep> steps = kLatchRaised;
    steps.insert(steps.end(), tail.begin(), tail.end());
    return steps;
}

TEST(FerrowBraking, RequestLatchesUntilTheWaypointChanges) {
    run_latch(latch_then({
        {"waypoint change at speed 25 clears it", 945, &kPastCorner, 0},
        {"speed 25 on the next segment", 970, &kPastCorner, 0},
    }));
}

TEST(FerrowBraking, SpeedAboveOneHundredDropsTheRequest) {
    run_latch(latch_then({
        {"speed 101: raised again and dropped in the same step", 819, &kToCorner, 0},
        {"speed 25, 156 to go: nothing left to hold", 844, &kToCorner, 0},
    }));
}

TEST(FerrowBraking, SpeedOfExactlyOneHundredKeepsTheRequest) {
    run_latch(latch_then({
        {"speed 100", 820, &kToCorner, 1},
        {"speed 25, 155 to go", 845, &kToCorner, 1},
    }));
}

TEST(FerrowBraking, BrakesStayAtTheHostValueWhenNotBraking) {
    // A step that neither brakes nor is on the finish straight does not touch
    // brakes: a presented value other than the host's 0 shows it.
    Driver car;
    car.init();
    EXPECT_EQ(car.drive(1.0f, on_axis(900), kToCorner, 0, 0.25f).brakes, 0.25f);
    EXPECT_EQ(car.drive(1.0f, on_axis(930), kToCorner, 0, 0.0f).brakes, 0.0f);
    EXPECT_EQ(car.drive(1.0f, on_axis(945), kToCorner, 0, 0.25f).brakes, 0.25f);
}

TEST(FerrowBraking, CloseToTheWaypointTooFastCutsTorqueWithoutBraking) {
    // Corner (1000, 0) with a 40-long next leg: limit 3. At speed 10 the
    // braking distance 6.9 raises no request, but within 15 of the corner a
    // speed above the limit still cuts the torque to 0.001.
    const Window shortLeg{kCorner, {1000, 40, 0}};
    struct Case {
        const char* what;
        float from, to;
        float torque;
    };
    const Case cases[] = {
        {"speed 10, 12 to go", 978, 988, 0.001f},
        {"speed 10, exactly 15 to go", 975, 985, 1.0f},
        {"speed 2, 12 to go: below the limit", 986, 988, 1.0f},
    };
    for (const Case& c : cases) {
        Driver car;
        car.init();
        car.drive(1.0f, on_axis(c.from), shortLeg);
        const auto out = car.drive(1.0f, on_axis(c.to), shortLeg);
        EXPECT_FLOAT_EQ(out.torque, c.torque) << c.what;
        EXPECT_EQ(out.brakes, 0.0f) << c.what;
    }
}

TEST(FerrowBraking, BrakingDistanceMustExceedTheDistanceLeft) {
    // Limit 3 as above; at speed 27 the braking distance is exactly 20.
    const Window shortLeg{kCorner, {1000, 40, 0}};
    struct Case {
        const char* what;
        float from, to;
        float brakes;
    };
    const Case cases[] = {
        {"exactly 20 to go", 953, 980, 0},
        {"19 to go", 954, 981, 1},
    };
    for (const Case& c : cases) {
        Driver car;
        car.init();
        car.drive(1.0f, on_axis(c.from), shortLeg);
        EXPECT_EQ(car.drive(1.0f, on_axis(c.to), shortLeg).brakes, c.brakes) << c.what;
    }
}

// ---- Drift ----------------------------------------------------------------------

TEST(FerrowDrift, BearingGrowingByMoreThanHalfADegreeNearTheWaypointCutsTorque) {
    // The car stands 15 below (1000, 40) and turns away from it, so the
    // relative bearing grows; each step compares with the one before.
    const Window window{{1000, 40, 0}, {960, 40, 0}};
    Driver car;
    car.init();
    ASSERT_EQ(car.drive(0.0f, {1000, 25, 90}, window).torque, 1.0f);
    EXPECT_EQ(car.drive(0.0f, {1000, 25, 80}, window).torque, 1.0f)
        << "bearing 10 after 0: the reference is taken from this step";
    EXPECT_FLOAT_EQ(car.drive(0.0f, {1000, 25, 70}, window).torque, 0.4f) << "bearing 20 after 10";
    // Bearing 20.5 after 20 is no drift; the throttle restarts from 0.4 with a
    // steering of 20.5 / 45 + 1.5 * 0.25^2.
    const double afterCut = 0.4 + (1 - (20.5 / 45 + 1.5 * 0.25 * 0.25)) * 0.07;
    EXPECT_NEAR(car.drive(0.0f, {1000, 25, 69.5f}, window).torque, afterCut, 1e-6);
    // 25 away (bearing 30) is too far for a cut; the saturated steering adds nothing.
    EXPECT_NEAR(car.drive(0.0f, {1000, 15, 60}, window).torque, afterCut, 1e-6);
    // 19 away with bearing 40 after 30: cut again.
    EXPECT_NEAR(car.drive(0.0f, {1000, 21, 50}, window).torque, afterCut * 0.4, 1e-6);
    // Exactly 20 away with bearing 50 after 40: no cut; the saturated steering
    // adds nothing to the 0.4 left by the cut.
    EXPECT_NEAR(car.drive(0.0f, {1000, 20, 40}, window).torque, 0.4, 1e-6);
    // The sizes of the bearings are compared: -60 after 50 is a drift of 10 ...
    EXPECT_NEAR(car.drive(0.0f, {1000, 25, 150}, window).torque, 0.4 * 0.4, 1e-6);
    // ... and -50 after -60 one of -10, no cut.
    EXPECT_NEAR(car.drive(0.0f, {1000, 25, 140}, window).torque, 0.4 + (1 - (-50.0 / 45 + 2)) * 0.07, 1e-6);
}

TEST(FerrowDrift, WaypointChangeTakesTheNewBearingAsReference) {
    // Bearing 5 toward (100, 0), then the window moves on to (100, 15), 15 from
    // the car at bearing 40: not a drift. The throttle restarts from
    // (60 - 40) / 120 + 0.5 and the saturated steering adds nothing.
    const WAYPOINT first{100, 0, 0}, second{100, 15, 0}, third{200, 15, 0};
    Driver car;
    car.init();
    car.drive(0.0f, {80, 0, -5}, {first, second, third});
    EXPECT_NEAR(car.drive(0.0f, {100, 0, 50}, {second, third}).torque, 20.0 / 120 + 0.5, 1e-6);
}

// ---- Blocked ------------------------------------------------------------------

TEST(FerrowBlocked, FullTorqueButAPendingBrakeStays) {
    Driver car;
    car.init();
    car.drive(1.0f, on_axis(900), kToCorner);
    car.drive(1.0f, on_axis(930), kToCorner);
    const auto braking = car.drive(1.0f, on_axis(985), kToCorner, 1);
    EXPECT_EQ(braking.torque, 1.0f);
    EXPECT_EQ(braking.brakes, 1.0f);
    car.drive(1.0f, on_axis(960), kToCorner);
    // Speed 15: no brake, throttle 0.3 + 0.07 after the brake; blocked (any
    // non-zero byte) makes it 1 and leaves brakes alone.
    const auto free = car.drive(1.0f, on_axis(945), kToCorner, 0xff);
    EXPECT_EQ(free.torque, 1.0f);
    EXPECT_EQ(free.brakes, 0.0f);
}

TEST(FerrowBlocked, UnblockedStepKeepsItsOwnTorque) {
    Driver car;
    car.init();
    car.drive(1.0f, on_axis(900), kToCorner);
    car.drive(1.0f, on_axis(930), kToCorner);
    car.drive(1.0f, on_axis(985), kToCorner);
    car.drive(1.0f, on_axis(960), kToCorner);
    const auto free = car.drive(1.0f, on_axis(945), kToCorner);
    EXPECT_NEAR(free.torque, 0.37, 1e-6);
    EXPECT_EQ(free.brakes, 0.0f);
}

// ---- Finish straight ----------------------------------------------------------

// The race's last waypoint lies 5 from where the car started at (10, 0); the
// host keeps (15, -300) after it. From (45, 0) the car closes in on it at speed
// 40 and 28 with a 90-degree turn after it: each step would brake.
struct FinishRun {
    Commands closing;  // speed 40, 20 to go: braking distance 35.8
    Commands close;    // speed 28, 13 to go: 18.8, and within the brake-now radius
};

FinishRun race_to_last_waypoint(Pose start) {
    const WAYPOINT out{500, 0, 0}, across{500, 300, 0}, last{15, 0, 0}, kept{15, -300, 0};
    Driver car;
    car.init();
    car.drive(0.25f, start, {out, across, last});
    car.drive(0.25f, {495, 0, 90}, {across, last});
    car.drive(0.25f, {45, 0, 180}, {last, kept}, 0, 0.0f, 1);
    FinishRun run;
    run.closing = car.drive(0.25f, {35, 0, 180}, {last, kept}, 0, 0.25f, 1);
    run.close = car.drive(0.25f, {28, 0, 180}, {last, kept}, 0, 0.25f, 1);
    return run;
}

TEST(FerrowFinish, LastWaypointNearTheStartGetsFullTorqueAndNoBrakes) {
    const FinishRun near = race_to_last_waypoint({10, 0, 0});
    EXPECT_EQ(near.closing.torque, 1.0f);
    EXPECT_EQ(near.closing.brakes, 0.0f);  // written, not the presented 0.25
    EXPECT_EQ(near.close.torque, 1.0f);
    EXPECT_EQ(near.close.brakes, 0.0f);

    const FinishRun far = race_to_last_waypoint({200, 200, 0});
    EXPECT_EQ(far.closing.brakes, 1.0f);
    EXPECT_FLOAT_EQ(far.closing.torque, 0.001f);
    EXPECT_EQ(far.close.brakes, 1.0f);
    EXPECT_FLOAT_EQ(far.close.torque, 0.001f);

    // Exactly 10 from the start is not near enough.
    const FinishRun atRadius = race_to_last_waypoint({25, 0, 0});
    EXPECT_EQ(atRadius.closing.brakes, 1.0f);
    EXPECT_EQ(atRadius.close.brakes, 1.0f);
    EXPECT_FLOAT_EQ(atRadius.close.torque, 0.001f);
}

// ---- Known start ----------------------------------------------------------------

// Two steps from `start`: at the second, speed 20 and 12 short of a 90-degree
// corner with a 40-long next leg. The usual penalty log10(11) * 90 / 4 = 23.4
// drops the limit to 3 (braking distance 13.1 > 12: brakes 1); the known-start
// penalty (50 - 40) / 10 = 1 keeps it at 11.0 (braking distance 10.8: brakes 0).
float brakes_near_short_corner(Driver& car, float startX, float startY) {
    const WAYPOINT corner{startX + 32, startY, 0}, next{startX + 32, startY + 40, 0};
    car.drive(1.0f, {startX, startY, 0}, {corner, next});
    return car.drive(1.0f, {startX + 20, startY, 0}, {corner, next}).brakes;
}

TEST(FerrowKnownStart, OnlyAStartWithinTwoOfTheReferenceCounts) {
    struct Case {
        float x, y;
        float brakes;
    };
    const Case cases[] = {
        {300, 300, 1},
        {-117, -236, 1},        // exactly 2 away
        {-118.5f, -236.5f, 0},  // 0.71 away
        {-119, -234.5f, 0},     // 1.5 away
    };
    for (const Case& c : cases) {
        Driver car;
        car.init();
        EXPECT_EQ(brakes_near_short_corner(car, c.x, c.y), c.brakes) << c.x << ", " << c.y;
    }
}

TEST(FerrowKnownStart, SurvivesResetAndInit) {
    Driver car;
    car.init();
    EXPECT_EQ(brakes_near_short_corner(car, -118.5f, -236.5f), 0.0f);
    car.reset();
    EXPECT_EQ(brakes_near_short_corner(car, 300, 300), 0.0f);
    car.cleanup();
    car.init();
    EXPECT_EQ(brakes_near_short_corner(car, 300, 300), 0.0f);
}

// ---- Waypoint change ------------------------------------------------------------

// The car stands at (10, 10) facing +x, first toward (110, 10) with `next`
// 100 away at 30 degrees to its left. When the window then starts with
// exactly `next`, the throttle restarts from (60 - 30) / 120 + 0.5 = 0.75
// (the damping saturates the steering, so nothing builds up in that step);
// otherwise the built-up throttle stays above 1.
TEST(FerrowWaypointChange, OnlyAnExactMatchOfBothCoordinatesCounts) {
    const float nx = 10 + 100 * std::sqrt(3.0f) / 2, ny = 60;
    const WAYPOINT ahead{110, 10, 0}, next{nx, ny, 7}, after{nx + 100, ny, 0};
    struct Case {
        const char* what;
        WAYPOINT entry0;
        double torque;
    };
    const Case cases[] = {
        {"same x and y (third value differs)", {nx, ny, 0}, 0.75},
        {"same x only", {nx, ny + 0.5f, 0}, 1.0},
        {"same y only", {nx + 0.5f, ny, 0}, 1.0},
        {"one float step off in x", {std::nextafter(nx, 1e9f), ny, 0}, 1.0},
    };
    for (const Case& c : cases) {
        Driver car;
        car.init();
        ASSERT_EQ(car.drive(0.0f, {10, 10, 0}, {ahead, next, after}).torque, 1.0f);
        EXPECT_NEAR(car.drive(0.0f, {10, 10, 0}, {c.entry0, after}).torque, c.torque, 1e-5) << c.what;
    }
}

// ---- Throttle memory ------------------------------------------------------------

TEST(FerrowThrottle, BuildsUpPastOneAndRestartsAtTheWaypointChange) {
    const float nx = 10 + 100 * std::sqrt(3.0f) / 2, ny = 60;
    const WAYPOINT ahead{110, 10, 0}, next{nx, ny, 0}, after{nx + 100, ny, 0};
    Driver car;
    car.init();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(car.drive(0.0f, {10, 10, 0}, {ahead, next, after}).torque, 1.0f) << i;
    // After 20 steps the memory holds 2.4; the change sets it to 0.75, and the
    // next steps add (1 - 30/45) * 0.07 each.
    EXPECT_NEAR(car.drive(0.0f, {10, 10, 0}, {next, after}).torque, 0.75, 1e-5);
    EXPECT_NEAR(car.drive(0.0f, {10, 10, 0}, {next, after}).torque, 0.75 + 0.07 / 3, 1e-5);
    EXPECT_NEAR(car.drive(0.0f, {10, 10, 0}, {next, after}).torque, 0.75 + 2 * 0.07 / 3, 1e-5);
}

TEST(FerrowThrottle, MemoryBelowZeroIsKeptWhileTheOutputStaysAtZero) {
    // A change with the waypoint 150 degrees off sets the memory to
    // (60 - 150) / 120 + 0.5 = -0.25. At speed 10 no floor applies, so the
    // torque stays 0 until four steps of +0.07 have brought it above zero.
    const WAYPOINT side{100, 500, 0}, far{5000, 0, 0}, beyond{5000, 1000, 0};
    Driver car;
    car.init();
    car.drive(1.0f, {100, 0, 90}, {side, far});
    const double expected[] = {0, 0, 0, 0, 0, 0.03, 0.10, 0.17};
    const float headings[] = {150, 0, 0, 0, 0, 0, 0, 0};  // the damping saturates at the first 0
    for (int i = 0; i < 8; ++i) {
        const auto out = car.drive(1.0f, {110.0f + 10 * i, 0, headings[i]}, {far, beyond});
        EXPECT_NEAR(out.torque, expected[i], 1e-5) << "step " << i;
        EXPECT_EQ(out.brakes, 0.0f) << "step " << i;
    }
}

TEST(FerrowThrottle, LowSpeedFloorLiftsTorqueToPointThreeBelowSpeedFive) {
    // The same change to a memory of -0.25, reached at different speeds.
    const WAYPOINT side{100, 500, 0}, far{5000, 0, 0}, beyond{5000, 1000, 0};
    struct Case {
        const char* what;
        float dt, moved;
        double torque;
    };
    const Case cases[] = {
        {"speed 4", 1.0f, 4, 0.3},
        {"speed exactly 5", 1.0f, 5, 0},
        {"no time step: speed 0", 0.0f, 10, 0.3},
    };
    for (const Case& c : cases) {
        Driver car;
        car.init();
        car.drive(1.0f, {100, 0, 90}, {side, far});
        EXPECT_NEAR(car.drive(c.dt, {100 + c.moved, 0, 150}, {far, beyond}).torque, c.torque, 1e-6) << c.what;
    }
}

// ---- Vertical line of sight -----------------------------------------------------

TEST(FerrowBearing, NearlyVerticalLineOfSightIsExactlyPlusOrMinus90) {
    // Car at (50, 10). Facing the snapped bearing gives a steering of exactly 0;
    // atan2 would leave a small remainder.
    struct Case {
        const char* what;
        float wx, wy, heading;
        bool exact;  // steering exactly 0
    };
    const Case cases[] = {
        {"straight up", 50, 110, 90, true},
        {"5e-5 to the right", 50.00005f, 110, 90, true},
        {"5e-5 to the left", 49.99995f, 110, 90, true},
        {"straight down", 50, -90, -90, true},
        {"on the car: dy 0 gives -90", 50, 10, -90, true},
        {"1e-3 to the right is atan2's", 50.001f, 110, 90, false},
    };
    const WAYPOINT far{900, 900, 0};
    for (const Case& c : cases) {
        Driver car;
        car.init();
        const float steer = car.drive(0.0f, {50, 10, c.heading}, {{c.wx, c.wy, 0}, far}).steer;
        if (c.exact) {
            EXPECT_EQ(steer, 0.0f) << c.what;
        } else {
            EXPECT_LT(steer, 0.0f) << c.what;
            EXPECT_GT(steer, -1e-3f) << c.what;
        }
    }
}

TEST(FerrowSteering, BearingOver45DampedByItsChangeWithinTheLimits) {
    // The waypoint is straight up from the car, so the relative bearing is
    // exactly 90 - heading. Damping: 1.5 * |h| * h with h half the change of
    // bearing, limited to -2..2; the sum is limited to -1..1.
    struct Case {
        float heading;
        float steer;
    };
    const Case cases[] = {
        {90, 0},                                // 0
        {81, 1},                                // 9 after 0: 0.2 + 2
        {81, 0.2f},                             // 9 after 9: no damping
        {80, 10.0f / 45 + 1.5f * 0.5f * 0.5f},  // 10 after 9: 0.2222 + 0.375
        {270, -1},                              // -180 after 10: -4 - 2
        {180, 0},                               // -90 after -180: -2 + 2 (limited from 3037)
        {180, -1},                              // -90 after -90: -2
        {-90, 1},                               // 180 after -90: 4 + 2
        {0, 0},                                 // 90 after 180: 2 - 2 (limited from -3037)
    };
    Driver car;
    car.init();
    for (const Case& c : cases)
        EXPECT_NEAR(car.drive(0.0f, {50, 10, c.heading}, {{50, 110, 0}, {900, 900, 0}}).steer, c.steer, 1e-6)
            << "heading " << c.heading;
}

TEST(FerrowBearing, RelativeBearingIsFoldedOnce) {
    // Read back through the driving log's third column.
    struct Case {
        float wx, wy, heading;
        double relBearing;
    };
    const Case cases[] = {
        {50, 110, -300, 30},  // 90 + 300 = 390 -> 30
        {50, -90, 300, -30},  // -90 - 300 = -390 -> -30
        {-50, 10, 0, 180},    // atan2(0, -100) = 180 stays
        {50, -90, 90, -180},  // -90 - 90 = -180 stays
        {150, 110, 350, 55},  // 45 - 350 = -305 -> 55
    };
    for (const Case& c : cases) {
        LoggingDriver logged;
        logged.driver().init();
        logged.driver().drive(0.0f, {50, 10, c.heading}, {{c.wx, c.wy, 0}, {900, 900, 0}});
        EXPECT_NEAR(logged.last_driving_row().at(2), c.relBearing, 1e-4) << c.wx << ", " << c.wy << " @ " << c.heading;
    }
}

// ---- Speed limit ------------------------------------------------------------------

// The speed limit seen through the braking distance at speed 0 (first step of
// a race), dBreak = 5 - maxSpeed^2 / 48, in the driving log's eighth column.
double first_step_dbreak(Pose car, const Window& window, bool afterKnownStart = false) {
    LoggingDriver logged;
    Driver& driver = logged.driver();
    driver.init();
    if (afterKnownStart) {
        driver.drive(0.0f, {-119, -236, 0}, {{0, 10, 0}, {50, 50, 0}});
        driver.reset();
    }
    driver.drive(0.0f, car, window);
    return logged.last_driving_row().at(7);
}

double dbreak_at_rest(double maxSpeed) { return 5 - maxSpeed * maxSpeed / 48; }

// Speed limit for a 90-degree turn followed by a leg of `gap`, from the law's
// formulas: corner speed 75 - 14 ln 90 less the penalty, within 3..100.
double limit_at_right_angle(double gap, bool knownStart) {
    double penalty;
    if (knownStart) penalty = gap < 50 ? (50 - gap) / 10 : 0;
    else penalty = gap < 50 ? std::log10(51 - gap) * 90 / 4 : 1;
    const double limit = 75 - 14 * std::log(90.0) - penalty;
    return limit > 100 ? 100 : (limit < 3 ? 3 : limit);
}

TEST(FerrowSpeedLimit, TurnAngleThatIsNotANumberGivesThree) {
    struct Case {
        const char* what;
        Pose car;
        Window window;
        double maxSpeed;
    };
    const Case cases[] = {
        {"two waypoints at the same place", {10, 10, 0}, {{110, 10, 0}, {110, 10, 0}, {110, 200, 0}}, 3},
        {"car exactly on the waypoint", {110, 10, 0}, {{110, 10, 0}, {110, 200, 0}}, 3},
        // (1, 3), (4, 6), (7, 9): in single precision t comes out just below -1.
        {"in one diagonal line", {1, 3, 45}, {{4, 6, 0}, {7, 9, 0}}, 3},
        // Along an axis t is exactly -1: a turn of 0 and the ceiling.
        {"in one line along the x axis", {10, 0, 0}, {{110, 0, 0}, {210, 0, 0}}, 100},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(first_step_dbreak(c.car, c.window), dbreak_at_rest(c.maxSpeed), 1e-4) << c.what;
}

TEST(FerrowSpeedLimit, TurnPenaltyDependsOnTheNextLegAndTheStart) {
    for (bool known : {false, true}) {
        for (float gap : {100.0f, 50.0f, 49.0f, 40.0f, 20.0f}) {
            // 90 degrees at (110, 10) for a car coming from (10, 10).
            const Window window{{110, 10, 0}, {110, 10 + gap, 0}};
            EXPECT_NEAR(first_step_dbreak({10, 10, 0}, window, known), dbreak_at_rest(limit_at_right_angle(gap, known)),
                        1e-4)
                << "gap " << gap << (known ? " after a known start" : "");
        }
    }
}

}  // namespace

// The car model against the figures of its car file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "karvona/host/car.h"
#include "karvona_test.h"

namespace karvona::test {
namespace {

using host::Car;
using host::CarParams;
using host::Commands;

// Thirty steps a second, so the loop counts below read as time: 60 steps are 2 s and 30 * 120
// steps are two minutes.
constexpr double kDt = 1.0 / 30.0;
constexpr double kPi = 3.14159265358979323846;

// Drives straight at full throttle until `speed` is reached.
void run_up(Car& car, double speed) {
    // The step cap ends the loop when the car never gets to `speed`; the test then goes on with a
    // slower car instead of hanging. Otherwise the speed ends at or a little above the target,
    // which is why the tests read it back from the state rather than reuse the number they asked
    // for.
    for (int i = 0; i < 100000 && car.state().speed < speed; ++i) car.step(kDt, {1.0, 0.0, 0.0}, nullptr);
}

TEST(CarModel, FullThrottleLaunchMatchesTheCarFile) {
    // With traction at 40, above all three accelerations, the launch has to follow `accel`. The
    // measured figure and launch_accel() are each held to within 5 percent of it.
    for (double accel : {21.5, 12.0, 30.0}) {
        CarParams p;
        p.accel = accel;
        p.traction = 40.0;
        Car car(p);
        car.place(10, 10, 0);
        const int steps = 6;  // 0.2 s from standstill
        for (int i = 0; i < steps; ++i) car.step(kDt, {1.0, 0.0, 0.0}, nullptr);
        // The average over the short run: at 21.5 units/s^2, 0.2 s should give about 4.3 units/s.
        const double measured = car.state().speed / (steps * kDt);
        EXPECT_NEAR(measured, accel, 0.05 * accel) << "accel " << accel;
        EXPECT_NEAR(measured, p.launch_accel(), 0.05 * accel);
    }
}

TEST(CarModel, FullThrottleSettlesAtTopSpeed) {
    CarParams p;
    Car car(p);
    car.place(10, 10, 0);
    // Two simulated minutes give the speed time to level off, so a car that is still gaining, or
    // that runs past its top speed, misses the 1 percent band.
    for (int i = 0; i < 30 * 120; ++i) car.step(kDt, {1.0, 0.0, 0.0}, nullptr);
    EXPECT_NEAR(car.state().speed, p.top_speed, 0.01 * p.top_speed);
}

TEST(CarModel, BrakingDistanceMatchesTheCarFileForEachBalance) {
    struct Case {
        double balance, decel;
    };
    const CarParams defaults;
    // 69 at the ideal balance, 24 with everything on one axle, linear between.
    const Case cases[] = {{0.6, 69.0}, {0.0, 24.0}, {1.0, 24.0}, {0.3, 24.0 + 45.0 * 0.5}, {0.5, 24.0 + 45.0 * 5 / 6}};
    // Balance 0.3 is halfway from 0 to the ideal 0.6, so it brakes at 24 + 22.5 = 46.5. Balance
    // 0.5 is five sixths of the way, which gives 61.5.
    for (const Case& c : cases) {
        CarParams p;
        p.brake_balance = c.balance;
        EXPECT_NEAR(p.full_brake_decel(), c.decel, 1e-9);
        Car car(p);
        car.place(10, 10, 0);
        run_up(car, 40.0);
        const double v0 = car.state().speed, x0 = car.state().x;
        int steps = 0;
        // The step cap keeps a car that never quite stops from hanging the test; the distance
        // check then judges what it did.
        while (car.state().speed > 0.0 && steps < 10000) {
            car.step(kDt, {0.0, 0.0, 1.0}, nullptr);
            ++steps;
        }
        // Stopping distance is v^2 / (2a), where the coasting deceleration adds to the brakes
        // because the throttle is closed. Without that share, 40 units/s at 69 would take 1600 /
        // 138, about 11.6 units. The real v0 goes in, since the run-up may pass 40.
        const double expected = v0 * v0 / (2.0 * (c.decel + defaults.coast_decel));
        EXPECT_NEAR(car.state().x - x0, expected, 0.05 * expected) << "balance " << c.balance;
    }
}

TEST(CarModel, CorneringIsLimitedByGrip) {
    const CarParams p;
    // Lateral acceleration demanded at 30 units/s, as a share of the grip.
    struct Case {
        double demand, expected_share;
    };
    const Case cases[] = {{0.5, 0.5}, {0.95, 0.95}, {2.0, 1.0}, {6.0, 1.0}};
    // Demand is a multiple of the grip. Below 1 the car should deliver what is asked, and above it
    // the share stays at 1.0 however hard the wheel is turned.
    for (const Case& c : cases) {
        Car car(p);
        car.place(10, 10, 0);
        run_up(car, 30.0);
        const double v = car.state().speed;
        // Turns the bicycle model round: lateral acceleration is v^2 * tan(angle) / wheelbase, so
        // the wanted acceleration gives the angle. Dividing by the largest angle makes it a
        // steering command, and the check below stops the test if that would need more than full
        // lock.
        const double steer = std::atan(c.demand * p.grip * p.wheelbase / (v * v)) / p.max_steer_rad();
        ASSERT_LE(steer, 1.0);
        // One step at the new steering: the path bends at most at the grip limit.
        const double course = car.state().course;
        car.step(kDt, {0.0, steer, 0.0}, nullptr);
        // The car coasts during the step, so the mean of the speeds before and after is used.
        // Lateral acceleration is that speed times the turning rate of the course; the remainder
        // keeps the change small when the course wraps at pi.
        const double speed = 0.5 * (v + car.state().speed);
        const double lateral = speed * std::remainder(car.state().course - course, 2 * kPi) / kDt;
        EXPECT_NEAR(lateral, c.expected_share * p.grip, 0.05 * p.grip) << "demand " << c.demand;
        // Even six times the grip must not count as a skid after a single step; the next test
        // holds the wheel over for longer.
        EXPECT_EQ(car.state().skidding, false);
    }
}

TEST(CarModel, AskingForMoreThanTheGripSkidsAndSlides) {
    const CarParams p;
    Car car(p);
    car.place(10, 10, 0);
    run_up(car, 30.0);
    double lateral = 0.0;
    // One second at full lock. `lateral` is overwritten on each pass, so the check after the loop
    // sees the last step, when the slide has settled, and compares it with the sliding grip rather
    // than the full one.
    for (int i = 0; i < 30; ++i) {
        const double course = car.state().course, v = car.state().speed;
        car.step(kDt, {0.0, 1.0, 0.0}, nullptr);
        lateral = 0.5 * (v + car.state().speed) * std::remainder(car.state().course - course, 2 * kPi) / kDt;
    }
    EXPECT_TRUE(car.state().skidding);
    EXPECT_GT(std::fabs(car.state().slip()), p.skid_angle_deg * kPi / 180.0);
    EXPECT_LE(std::fabs(car.state().slip()), p.max_slip_deg * kPi / 180.0 + 1e-9);
    EXPECT_NEAR(lateral, p.slide_grip, 0.05 * p.slide_grip);
    // Straightening the wheel lets the tyres grip again.
    for (int i = 0; i < 60; ++i) car.step(kDt, {0.0, 0.0, 0.0}, nullptr);
    EXPECT_FALSE(car.state().skidding);
}

TEST(CarModel, BelowTheGripTheCarFollowsTheBicycleRadius) {
    const CarParams p;
    Car car(p);
    car.place(10, 10, 0);
    run_up(car, 8.0);
    const double steer = 0.2;  // 7 degrees: radius ~21, 3 units/s^2 at 8 units/s
    const double expected_radius = p.wheelbase / std::tan(steer * p.max_steer_rad());
    const double v = car.state().speed, h = car.state().heading;
    car.step(kDt, {0.0, steer, 0.0}, nullptr);
    const double rate = std::remainder(car.state().heading - h, 2 * kPi) / kDt;
    // Radius is speed over yaw rate: 8 units/s on a radius of 21 turns at about 0.38 rad/s. The
    // heading is used here, not the course as in the grip tests.
    EXPECT_NEAR(0.5 * (v + car.state().speed) / rate, expected_radius, 0.01 * expected_radius);
}

// A straight barrier along y = 5: the road is y < 5.
class Wall : public host::RoadEdge {
public:
    // On the road, with y = 5 included, the outputs are left untouched. Outside, they hold the
    // edge point level with the car and a unit normal pointing away from the road: (3, 6) gives
    // the point (3, 5) and the normal (0, 1).
    bool outside(double x, double y, double& ex, double& ey, double& nx, double& ny) const override {
        if (y <= 5.0) return false;
        ex = x;
        ey = 5.0;
        nx = 0.0;
        ny = 1.0;
        return true;
    }
};

TEST(CarModel, TheRoadEdgeStopsACarDrivingIntoItAndReportsItBlocked) {
    const CarParams p;
    const Wall wall;
    Car car(p);
    car.place(0, 0, 90);  // nose straight at the barrier
    bool blocked = false;
    // Stops at the first blocked step, within 4 s at the latest, so the checks below see the state
    // of that very step.
    for (int i = 0; i < 120 && !blocked; ++i) {
        car.step(kDt, {0.3, 0.0, 0.0}, &wall);
        blocked = car.state().blocked;
    }
    EXPECT_TRUE(blocked);
    EXPECT_TRUE(car.state().wall_contact);
    EXPECT_LE(car.state().y, 5.0);
    // Pushing on, the barrier turns the nose along it and the car gets away.
    for (int i = 0; i < 90; ++i) car.step(kDt, {1.0, 0.0, 0.0}, &wall);
    EXPECT_FALSE(car.state().blocked);
    EXPECT_GT(car.state().speed, 5.0);
    EXPECT_LE(car.state().y, 5.0);
}

TEST(CarModel, AStoppedCarIsBlockedOnlyAfterTheStopTime) {
    const CarParams p;
    Car car(p);
    car.place(0, 0, 0);
    // Rounded up to whole steps. A stop time of 0.5 s would be 15 steps: the loop runs 14 that
    // must not report a block, and the step after it must.
    const int steps = static_cast<int>(std::ceil(p.stop_time / kDt));
    for (int i = 1; i < steps; ++i) {
        car.step(kDt, {0.0, 0.0, 0.0}, nullptr);
        ASSERT_FALSE(car.state().blocked) << "step " << i;
    }
    car.step(kDt, {0.0, 0.0, 0.0}, nullptr);
    EXPECT_TRUE(car.state().blocked);
    car.step(kDt, {1.0, 0.0, 0.0}, nullptr);
    car.step(kDt, {1.0, 0.0, 0.0}, nullptr);
    EXPECT_FALSE(car.state().blocked);
}

TEST(CarModel, BrakesNeverReverseTheCar) {
    Car car(CarParams{});
    car.place(0, 0, 0);
    run_up(car, 5.0);
    // Throttle and full brakes together for 2 s. The speed must then be exactly zero, as a small
    // remainder of either sign would still move the car in the extra step below.
    for (int i = 0; i < 60; ++i) car.step(kDt, {0.2, 0.0, 1.0}, nullptr);
    EXPECT_EQ(car.state().speed, 0.0);
    const double x = car.state().x;
    car.step(kDt, {0.2, 0.0, 1.0}, nullptr);
    EXPECT_EQ(car.state().x, x);
}

// The fold the car's angles go through is std::remainder's, bit for bit.
TEST(CarModel, FoldAngleIsTheRemainderFold) {
    // std::remainder gives a value from -pi to pi with both ends possible; the second line moves
    // -pi to pi, so each direction has one value. For example 9.0 becomes 9.0 - 2 * pi, about
    // 2.717, and -M_PI becomes M_PI.
    auto reference = [](double a) {
        a = std::remainder(a, 2.0 * M_PI);
        return a <= -M_PI ? a + 2.0 * M_PI : a;
    };
    auto check = [&](double a) {
        // Compares bytes because == would take 0.0 and -0.0 as equal and would fail a NaN against
        // the same NaN.
        const double got = host::fold_angle(a), want = reference(a);
        EXPECT_TRUE(std::memcmp(&got, &want, sizeof got) == 0) << a << ": " << got << " against " << want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> edges = {0.0,  -0.0,   M_PI,    -M_PI, 2 * M_PI, -2 * M_PI, 3 * M_PI, -3 * M_PI, 9.0,
                                 -9.0, 1e-300, -1e-300, 1e6,   -1e6,     1e300,     inf,      -inf,      std::nan("")};
    // Adds the four nearest doubles on both sides of each value, with both signs, since a rounding
    // difference is most likely to show right beside a fold boundary.
    for (double e : {M_PI, 2 * M_PI, 3 * M_PI, 9.0, 1.5 * 2 * M_PI}) {
        double up = e, down = e;
        for (int k = 0; k < 4; ++k) {
            up = std::nextafter(up, inf);
            down = std::nextafter(down, -inf);
            edges.insert(edges.end(), {up, down, -up, -down});
        }
    }
    for (double e : edges) check(e);
    // The fixed seed repeats the same angles on each run. The narrow range covers nearly two turns
    // either way, the wide one many turns.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> any(-12.0, 12.0), wide(-1e4, 1e4);
    for (int k = 0; k < 200000; ++k) {
        check(any(rng));
        check(wide(rng));
    }
}

TEST(CarFile, ReadsKnownKeysAndRejectsBadOnes) {
    const host::CarParams p = host::parse_car(R"({"grip": 10, "accel": 18.5})", "car.json");
    // Keys given in the text replace the defaults, and a key left out, such as the top speed,
    // keeps its default.
    EXPECT_EQ(p.grip, 10.0);
    EXPECT_EQ(p.accel, 18.5);
    EXPECT_EQ(p.top_speed, CarParams{}.top_speed);
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"({"grip": -1})", "car.json: \"grip\" must be a number above 0"},
        {R"({"gripp": 1})", "car.json: unknown key \"gripp\""},
        {R"({"brake_balance": 2})", "car.json: \"brake_balance\" must be a number from 0 to 1"},
        {R"({"grip": "high"})", "car.json: \"grip\" must be a number above 0"},
        {R"([1, 2])", "car.json: a car file is one JSON object"},
        {R"({"grip": 1,})", "car.json: not valid JSON"},
        {R"({"brake_decel_min": 80})", "car.json: \"brake_decel_min\" is above \"brake_decel_max\""},
    };
    for (const Case& c : cases) {
        try {
            host::parse_car(c.text, "car.json");
            // Reached only when parse_car() did not throw, so a bad file that is accepted fails
            // the test.
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Written out and read back, a car file gives the same car.
    const host::CarParams back = host::parse_car(host::car_to_json(p), "again.json");
    EXPECT_EQ(host::car_to_json(back), host::car_to_json(p));
}

}  // namespace
}  // namespace karvona::test

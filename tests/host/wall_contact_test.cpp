// The road's edge as a barrier: what an impact, a scrape and a pinned car
// cost, against the car file's figures.
#include <gtest/gtest.h>

#include <cmath>

#include "karvona/host/car.h"
#include "karvona_test.h"

namespace karvona::test {
namespace {

using host::Car;
using host::CarParams;
using host::Commands;

constexpr double kDt = 1.0 / 30.0;
constexpr double kPi = 3.14159265358979323846;
constexpr Commands kFullThrottle{1.0, 0.0, 0.0};

// A straight barrier along y = `at`: the road is below it.
class StraightWall : public host::RoadEdge {
public:
    explicit StraightWall(double at) : at_(at) {}
    bool outside(double x, double y, double& ex, double& ey, double& nx, double& ny) const override {
        if (y <= at_) return false;
        ex = x;
        ey = at_;
        nx = 0.0;
        ny = 1.0;
        return true;
    }

private:
    double at_;
};

// The outer barrier of a bend: the road is the disc of `radius` about the origin.
class CircularWall : public host::RoadEdge {
public:
    explicit CircularWall(double radius) : radius_(radius) {}
    bool outside(double x, double y, double& ex, double& ey, double& nx, double& ny) const override {
        const double r = std::hypot(x, y);
        if (r <= radius_) return false;
        nx = x / r;
        ny = y / r;
        ex = nx * radius_;
        ey = ny * radius_;
        return true;
    }

private:
    double radius_;
};

// A car run up at full throttle, with no road's edge, along `heading_deg`
// until it reaches `speed`.
Car run_up(const CarParams& p, double x, double y, double heading_deg, double speed) {
    Car car(p);
    car.place(x, y, heading_deg);
    for (int i = 0; i < 100000 && car.state().speed < speed; ++i) car.step(kDt, kFullThrottle, nullptr);
    return car;
}

// Drives into `wall` until the car has met it and left it again (or
// `seconds` passed); returns the speed the car had before the contact.
double through_contact(Car& car, const host::RoadEdge& wall, const Commands& commands, double seconds) {
    double before = car.state().speed;
    bool met = false;
    for (int i = 0; i < static_cast<int>(seconds / kDt); ++i) {
        car.step(kDt, commands, &wall);
        if (car.state().wall_contact) met = true;
        else if (met) break;
        else before = car.state().speed;
    }
    return before;
}

TEST(WallContact, AnImpactCostsWithItsStrength) {
    const CarParams p;  // the reference car
    struct Case {
        const char* name;
        double speed, angle;   // at the wall; degrees between the motion and the wall
        double keeps_at_most;  // share of the speed the car keeps, at most
        double keeps_at_least;
    };
    // Coulomb at the barrier: the motion into it goes (all but the rebound),
    // and its push rubs wall_friction times itself off the speed along it.
    const Case cases[] = {
        {"glancing touch at speed", 60.0, 3.0, 0.999, 0.9},
        {"shallow impact", 50.0, 20.0, 0.75, 0.5},
        {"head-on impact", 30.0, 90.0, p.wall_rebound + 0.01, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Car car = run_up(p, 0.0, 0.0, c.angle, c.speed);
        const StraightWall wall(car.state().y + 0.5);
        const Commands coast{0.0, 0.0, 0.0};
        const double before = through_contact(car, wall, coast, 2.0);
        const double into = before * std::sin(c.angle * kPi / 180.0);
        EXPECT_EQ(car.wall().impacts, 1);
        EXPECT_NEAR(car.wall().hardest_impact, into, 0.02 * into + 0.05);
        EXPECT_NEAR(car.wall().damage, 0.5 * into * into, 0.05 * 0.5 * into * into + 0.1);
        EXPECT_LE(car.state().speed, c.keeps_at_most * before);
        EXPECT_GE(car.state().speed, c.keeps_at_least * before);
    }
}

TEST(WallContact, APinnedCarThatSteersAwayGetsFree) {
    const CarParams p;
    const StraightWall wall(5.0);
    struct Case {
        const char* name;
        double nose;     // degrees; 90: straight at the wall
        double pushing;  // throttle while it is pinned
    };
    const Case cases[] = {{"pushed nose first into the wall", 90.0, 0.3},
                          {"standing at the wall, nose into it", 45.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Car car(p);
        car.place(0, 4.99, c.nose);
        for (int i = 0; i < 60 && !car.state().blocked; ++i) car.step(kDt, {c.pushing, 0.0, 0.0}, &wall);
        ASSERT_TRUE(car.state().blocked);
        // Throttle and full lock away from the wall: free within a few seconds.
        double free_at = -1.0;
        for (int i = 0; i < 30 * 5 && free_at < 0.0; ++i) {
            car.step(kDt, {1.0, -1.0, 0.0}, &wall);
            if (car.state().y < 3.0) free_at = i * kDt;
        }
        EXPECT_GE(free_at, 0.0) << "still at the wall, y " << car.state().y << ", speed " << car.state().speed;
        EXPECT_LT(free_at, 3.0);
        EXPECT_FALSE(car.state().blocked);
    }
}

TEST(WallContact, ACurvingWallIsNoFasterThanTheTyres) {
    const CarParams p;
    for (double radius : {25.0, 60.0, 150.0}) {
        SCOPED_TRACE(radius);
        const double tyres = std::sqrt(p.grip * radius);
        // Along the outer wall at twice what the tyres hold, full throttle, never steering.
        // (run up on the open road, then the bend's wall put round it).
        Car car = run_up(p, 0.0, 0.0, 0.0, 2.0 * tyres);
        const double cx = car.state().x, cy = car.state().y + radius - 0.01;
        class Shifted : public host::RoadEdge {
        public:
            Shifted(double cx, double cy, double r) : cx_(cx), cy_(cy), wall_(r) {}
            bool outside(double x, double y, double& ex, double& ey, double& nx, double& ny) const override {
                if (!wall_.outside(x - cx_, y - cy_, ex, ey, nx, ny)) return false;
                ex += cx_;
                ey += cy_;
                return true;
            }

        private:
            double cx_, cy_;
            CircularWall wall_;
        };
        const Shifted wall(cx, cy, radius);
        double last_second = 0.0;
        for (int i = 0; i < 30 * 10; ++i) {
            car.step(kDt, kFullThrottle, &wall);
            if (i >= 30 * 9) last_second += car.state().speed / 30.0;
        }
        EXPECT_LE(last_second, tyres) << "speed along the wall " << last_second << ", tyres " << tyres;
        EXPECT_GT(car.wall().contact_steps, 30 * 5);
    }
}

TEST(WallContact, DamageIsTheSumOfHalfTheSquaredSpeedIntoTheWall) {
    CarParams p;
    const StraightWall wall(5.0);
    Car car(p);
    car.place(0, 4.99, 90);
    double sum = 0.0;
    long contacts = 0;
    // Driving on into the wall: an impact, the rebound, and the pressing after it.
    for (int i = 0; i < 30 * 6; ++i) {
        car.step(kDt, {1.0, 0.0, 0.0}, &wall);
        if (car.state().wall_contact) {
            sum += 0.5 * car.state().impact * car.state().impact;
            ++contacts;
        }
    }
    EXPECT_GT(contacts, 0);
    EXPECT_GT(sum, 0.0);
    EXPECT_DOUBLE_EQ(car.wall().damage, sum);
    EXPECT_EQ(car.wall().contact_steps, contacts);
}

TEST(WallContact, ACarIsWreckedAtTheDamageLimit) {
    CarParams p;
    p.damage_limit = 300.0;  // a head-on impact at about 24.5 units/s
    struct Case {
        double speed;
        bool wrecked;
    };
    for (const Case& c : {Case{20.0, false}, Case{30.0, true}}) {
        SCOPED_TRACE(c.speed);
        Car car = run_up(p, 0.0, 0.0, 90.0, c.speed);
        const StraightWall wall(car.state().y + 0.5);
        through_contact(car, wall, {0.0, 0.0, 0.0}, 1.0);
        EXPECT_EQ(car.wrecked(), c.wrecked) << "damage " << car.wall().damage;
    }
    p.damage_limit = 0.0;  // no limit: never wrecked
    Car car = run_up(p, 0.0, 0.0, 90.0, 60.0);
    through_contact(car, StraightWall(car.state().y + 0.5), {0.0, 0.0, 0.0}, 1.0);
    EXPECT_GT(car.wall().damage, 1000.0);
    EXPECT_FALSE(car.wrecked());
}

}  // namespace
}  // namespace karvona::test

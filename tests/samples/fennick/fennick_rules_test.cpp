// One rule of fennick's cascade at a time, through the loader. Each row drives
// a freshly loaded copy: a lead-in of straight-ahead steps (the waypoint 80
// ahead, straight segments: no steering, no braking, so the steering history
// is empty and the previous step did not brake), then one step that shows the
// rule. Every step moves the car `speed` along +x in timeDelta 1 and shows it
// the course from the same relative place, so the speed measured at the last
// step is exactly `speed`. Expected values are figures worked out by hand from
// the rules; the comment at a row shows the working.
#include <cmath>
#include <limits>

#include "fennick_fixture.h"

namespace fennick_test {
namespace {

// The course as seen from a car at the origin heading 0: waypoint 0 at
// `distance` and `bearing`, waypoint 1 100 further along `leg`, waypoint 2 100
// further along `leg + turn`.
std::vector<WAYPOINT> view(double bearing, double distance, double leg, double turn) {
    const WAYPOINT wp0 = towards(WAYPOINT{0, 0, 0}, bearing, distance);
    const WAYPOINT wp1 = towards(wp0, leg, 100.0);
    return {wp0, wp1, towards(wp1, leg + turn, 100.0)};
}

std::vector<WAYPOINT> shifted(std::vector<WAYPOINT> waypoints, float dx) {
    for (WAYPOINT& w : waypoints) w.x += dx;
    return waypoints;
}

constexpr double kUnchecked = std::numeric_limits<double>::quiet_NaN();

struct Rule {
    const char* name;
    float speed;
    double bearing, distance, leg, turn;
    double torque, steer, brakes;  // steer kUnchecked: not asserted
    int lead_in = 4;               // steps before the one that shows the rule
    bool steady = false;           // lead-in sees the same view (it brakes too)
};

// The look-ahead at speeds above 24 takes dir_01/60 (/90, /120 nearer) off the
// error; a straight far view and no history make the "small steering" case of
// the smoothing scale it by 4/5.
const Rule kRules[] = {
    // Base torque (gain 0.9, no steering).
    {"aligned, turn gap 30, d 15: 0.61", 26, 0, 15, 0, 30, 0.549, 0, 0},          // 0.9 * 0.61
    {"aligned, turn gap 30, d 35: 0.96", 26, 0, 35, 0, 30, 0.864, 0, 0},          // 0.9 * 0.96
    {"aligned, turn gap 30, d 45: 0.98", 26, 0, 45, 0, 30, 0.882, 0, 0},          // 0.9 * 0.98
    {"turn gap 70, d 15, v 32: 0.39 and brakes", 32, 0, 15, 0, 70, 0.351, 0, 1},  // 0.9 * 0.39
    {"turn gap 70, d 15, v 26: 0.69", 26, 0, 15, 0, 70, 0.621, 0, 0},             // 0.9 * 0.69
    {"turn gap 70, d 35, v 26: 0.78", 26, 0, 35, 0, 70, 0.702, 0, 0},             // 0.9 * 0.78
    {"turn gap 70, d 45, v 32: 0.68", 32, 0, 45, 0, 70, 0.612, 0, 0},             // 0.9 * 0.68
    {"turn gap 70, d 45, v 26: 0.93", 26, 0, 45, 0, 70, 0.837, 0, 0},             // 0.9 * 0.93
    // torque 0.9 * (0.74 - 0.8 * 25 / 90 / 30); steer -0.8 * 25 / 90 / 30
    {"leg 25 off, d 55, v 32: 0.74 less |steer|", 32, 0, 55, 25, 0, 0.659333, -0.007407, 0},
    // torque 0.9 * (0.94 - 0.8 * 25 / 90 / 30); steer -0.8 * 25 / 90 / 30
    {"leg 25 off, d 55, v 26: 0.94 less |steer|", 26, 0, 55, 25, 0, 0.839333, -0.007407, 0},
    // torque 0.9 * (0.95 - 0.8 * 25 / 60 / 30); steer -0.8 * 25 / 60 / 30
    {"leg 25 off, d 80, v 32: 0.95 less |steer|", 32, 0, 80, 25, 0, 0.845, -0.011111, 0},

    // Look-ahead correction by the absolute direction of segment 0 -> 1 (90):
    // the segment 90 off keeps the smoothing out.
    // torque 0.9 * (0.95 - 0.9 / 30); steer 0.9 / 30
    {"look-ahead beyond 60: 90/60", 26, 2.4, 80, 90, 0, 0.828, 0.03, 0},
    // torque 0.9 * (0.94 - 1.4 / 30); steer 1.4 / 30
    {"look-ahead beyond 50: 90/90", 26, 2.4, 55, 90, 0, 0.804, 0.046667, 0},
    // torque 0.9 * (0.93 - 1.65 / 30); steer 1.65 / 30
    {"look-ahead beyond 40: 90/120", 26, 2.4, 45, 90, 0, 0.7875, 0.055, 0},

    // Repeated braking far out: torque 0, the brake released only when the
    // torque was above 0.8 (a steady view brakes on alternate steps).
    {"braked again, torque 0.99: released", 22, 50, 80, 50, 0, 0.18, kUnchecked, 0, 4, true},  // 0.9 * 0.2
    {"braked again, torque 0.68: kept", 32, 50, 45, 50, -30, 0.18, kUnchecked, 1, 4, true},    // 0.9 * 0.2

    // Straight-line boost.
    // torque 1.4 - 0.3 - 0.6 * 0.375; steer 0.6 * 0.375
    {"fourth step of the race, v 20: +0.4, gain 1", 20, 15, 35, 15, 0, 0.875, 0.225, 0, 3},
    // torque 1.1 - 0.15 - 0.5 * 0.7 * 0.1475; steer -0.5 * 0.7 * 0.1475
    {"negative steering, far, v 26: +0.1, gain 1", 26, -4.5, 80, -4.5, 0, 0.898375, -0.051625, 1},
    {"straight, d 55, v 20: +0.05", 20, 0, 55, 25, 0, 0.891, 0, 0},  // 0.9 * 0.99

    // Torque cut for steering (unbraked column), then the weighted mean.
    // torque 1.39 - 0.3 - 0.2 - 0.3; steer -0.6 * 0.5
    {"|s| 0.5, v 18: -0.3, then -0.2 above 0.7", 18, -50, 80, -50, 0, 0.59, -0.3, 0},
    {"|s| 1/3, v 18: -0.05", 18, 35, 80, 35, 0, 0.666, 0.2, 0},  // 0.9 * (0.99 - 0.05 - 0.2)
    // torque 0.9 * 0.2; steer 0.8 * 0.3 * (7.5 - 7.5 / 60) / 30
    {"|s| 0.246, v 26: steer x0.3, torque 0, brakes", 26, 7.5, 80, 7.5, 0, 0.18, 0.059, 1},
    // torque 0.9 * (0.85 - 0.5 * 0.7 * 0.1475); steer 0.5 * 0.7 * 0.1475
    {"|s| 0.1475, v 26: steer x0.7, -0.15, brakes", 26, 4.5, 80, 4.5, 0, 0.718537, 0.051625, 1},

    // Smoothing over an empty history: 6 s / 7, /10, /12; (4 s + h0) / 5.
    // torque 0.9 * (1 - 6.0 / 7 / 3); steer 6.0 / 7 / 3
    {"v 12: (6 s + h0) / 7", 12, 10, 80, 10, 0, 0.642857, 0.285714, 0},
    {"v 20, middle: /10", 20, 21, 45, 21, 0, 0.612, 0.42, 0},  // torque 0.9 * (0.98 - 0.3); steer 0.6 * 0.7
    // torque 0.9 * (0.98 - 0.3); steer 0.5 * (21 - 21.0 / 120) / 30
    {"v 28, middle: /12", 28, 21, 45, 21, 0, 0.612, 0.347083, 1},
    // torque 0.9 * (1 - 0.8 * 0.08); steer 0.8 * 0.08
    {"v 22, small steering: (4 s + h0) / 5", 22, 2.4, 80, 2.4, 0, 0.8424, 0.064, 0},
    {"straight and far at v 32: 0.95, gain 1", 32, 0, 80, 0, 0, 0.95, 0, 0},

    // Hairpin ahead (turn -100 at waypoint 1, steering scaled by 1.7): the
    // mean applies only with the segment less than 40 off.
    // torque 0.9 * 0.65; steer 1.7 / 3
    {"hairpin, segment 42 off: no mean", 20, 10, 80, 42, -100, 0.585, 0.566667, 0},
    // torque 0.9 * 0.65; steer 0.6 * 1.7 / 3
    {"hairpin, segment 35 off: mean /10", 20, 10, 80, 35, -100, 0.585, 0.34, 0},

    // Braking: the turn at waypoint 1, and the steering cut once braking fast.
    {"middle, |turn| 55 at v 37: brakes", 37, 0, 45, 0, 55, 0.882, 0, 1},     // 0.9 * 0.98
    {"near, |turn| 35 at v 46.5: brakes", 46.5f, 0, 35, 0, 35, 0.864, 0, 1},  // 0.9 * 0.96
    // 0.9 * (0.85 - 0.02)
    {"braking above 51: steering sign_err * 0.02", 53, 4.5, 80, 4.5, 0, 0.747, 0.02, 1},
    // torque 0.9 * (0.74 - 0.8 * (2.4 - 25.0 / 90) / 30); steer 0.8 * (2.4 - 25.0 / 90) / 30
    {"torque 0.74 > 0.7 loses |steer|", 32, 2.4, 55, 25, 0, 0.615067, 0.056593, 0},
};

TEST_F(Fennick, EachRuleOnItsOwn) {
    const std::vector<WAYPOINT> straight = view(0, 80, 0, 0);
    for (const Rule& r : kRules) {
        SCOPED_TRACE(r.name);
        Plugin plugin = karvona::test::load_fresh("fennick");
        capture([&] { plugin.api().init(); });
        const std::vector<WAYPOINT> last = view(r.bearing, r.distance, r.leg, r.turn);
        Commands out;
        for (int k = r.lead_in; k >= 0; --k) {
            const float x = -static_cast<float>(k) * r.speed;
            Course course(shifted(k == 0 || r.steady ? last : straight, x));
            VEHICLE_CONTEXT ctx = course.context(x, 0, 0);
            capture([&] { out = karvona::test::step(plugin, 1.0f, 1.0f, ctx); });
        }
        EXPECT_NEAR(out.torque, r.torque, 1e-5);
        if (!std::isnan(r.steer)) {
            EXPECT_NEAR(out.steer, r.steer, 1e-5);
        }
        EXPECT_EQ(out.brakes, r.brakes);
    }
}

}  // namespace
}  // namespace fennick_test

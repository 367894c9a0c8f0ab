#include "karvona/host/car.h"

#include <algorithm>
#include <cmath>

namespace karvona::host {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

double sign_of(double v) { return v < 0.0 ? -1.0 : 1.0; }

// How well a front/rear split works, 1 at the ideal split, falling linearly
// to 0 when everything goes to one axle.
double split_efficiency(double balance, double ideal) {
    balance = std::clamp(balance, 0.0, 1.0);
    ideal = std::clamp(ideal, 1e-6, 1.0 - 1e-6);
    return std::clamp(std::min(balance / ideal, (1.0 - balance) / (1.0 - ideal)), 0.0, 1.0);
}

double traction_limit(const CarParams& p) {
    return p.traction * (0.5 + 0.5 * split_efficiency(p.torque_balance, p.ideal_torque_balance));
}

}  // namespace

// std::remainder(angle, 2 pi) is the angle itself within [-pi, pi] (at +-pi the
// tie goes to the even quotient, 0), and angle -+ 2 pi beyond it up to 3 pi,
// a subtraction that is exact there (the operands are within a factor of two
// of each other). The car's angles always lie there; anything else takes the
// library's way. Then -pi becomes pi.
double fold_angle(double angle) {
    constexpr double kTwoPi = 2.0 * kPi;
    if (angle > kPi && angle < 9.0) angle -= kTwoPi;
    else if (angle < -kPi && angle > -9.0) angle = -(-angle - kTwoPi);  // -2 pi gives -0, as remainder does
    else if (!(std::fabs(angle) <= kPi)) angle = std::remainder(angle, kTwoPi);
    return angle <= -kPi ? angle + kTwoPi : angle;
}

double CarParams::full_brake_decel() const {
    return brake_decel_min + (brake_decel_max - brake_decel_min) * split_efficiency(brake_balance, ideal_brake_balance);
}

double CarParams::launch_accel() const { return std::min(accel + coast_decel, traction_limit(*this)) - coast_decel; }

double CarParams::max_steer_rad() const { return max_steer_deg * kDeg; }

double CarState::heading_deg() const { return heading / kDeg; }

double CarState::slip() const { return fold_angle(heading - course); }

Car::Car(const CarParams& params) : params_(params) {
    // Drive acceleration at full throttle before rolling resistance falls
    // linearly with speed, so that full throttle settles exactly at top_speed.
    const CarParams& p = params_;
    derived_.engine_gross = p.accel + p.coast_decel;
    derived_.engine_zero_at = p.top_speed * derived_.engine_gross / p.accel;
    derived_.traction_limit = traction_limit(p);
    derived_.full_brake_decel = p.full_brake_decel();
    derived_.max_steer_rad = p.max_steer_rad();
    derived_.max_slip = p.max_slip_deg * kDeg;
    derived_.skid_angle = p.skid_angle_deg * kDeg;
    derived_.skid_exit = p.skid_exit_deg * kDeg;
}

void Car::place(double x, double y, double heading_deg) {
    state_ = CarState{};
    wall_ = WallRecord{};
    road_hint_ = 0;
    state_.x = x;
    state_.y = y;
    state_.heading = fold_angle(heading_deg * kDeg);
    state_.course = state_.heading;
}

void Car::step(double dt, const Commands& commands, const RoadEdge* road) {
    move(dt, commands);
    if (road != nullptr) keep_on_road(dt, *road);
    else {
        state_.wall_contact = false;
        state_.impact = 0.0;
    }
    update_blocked(dt);
}

void Car::move(double dt, const Commands& c) {
    const CarParams& p = params_;
    const Derived& d = derived_;
    CarState& s = state_;

    // Along the motion: drive, brakes, rolling resistance and, in a skid,
    // the drag of tyres sliding sideways. Brakes stop the car, never reverse it.
    const double slip = s.slip();
    const double engine = d.engine_gross * std::max(0.0, 1.0 - s.speed / d.engine_zero_at);
    const double drive = std::min(c.torque * engine, d.traction_limit);
    const double slide_drag = s.skidding ? p.scrub * p.slide_grip * std::fabs(std::sin(slip)) : 0.0;
    const double accel = drive - c.brakes * d.full_brake_decel - p.coast_decel - slide_drag;
    const double speed_new = (s.speed <= 0.0 && accel <= 0.0) ? 0.0 : std::max(0.0, s.speed + accel * dt);
    const double speed = 0.5 * (s.speed + speed_new);
    last_drive_ = drive;

    // Across the motion: the front wheels ask for the kinematic yaw rate; the
    // tyres can bend the path only as far as the lateral grip allows. Beyond
    // it the path turns at the grip limit and part of the excess yaw turns the
    // body, so heading and motion part: the slip a skid is made of.
    const double demanded = speed * std::tan(c.steer * d.max_steer_rad) / p.wheelbase;
    const double grip = s.skidding ? p.slide_grip : p.grip;
    const double grip_rate = grip / std::max(speed, 1e-9);
    double heading_rate, course_rate;
    if (std::fabs(demanded) <= grip_rate) {
        heading_rate = demanded;
        if (dt != realign_dt_) {
            realign_dt_ = dt;
            realign_ = std::exp(-dt / p.slip_recovery);
        }
        const double realigned = slip * realign_;
        course_rate = std::clamp(demanded + (slip - realigned) / dt, -grip_rate, grip_rate);
    } else {
        const double side = sign_of(demanded);
        course_rate = side * grip_rate;
        heading_rate = side * (grip_rate + p.oversteer * (std::fabs(demanded) - grip_rate));
    }

    // The body turns at most max_slip away from the motion: the tyres'
    // grip, not the slip, decides where the car goes.
    const double course_old = s.course;
    const double course_new = fold_angle(s.course + course_rate * dt);
    const double slip_new = fold_angle(s.heading + heading_rate * dt - course_new);
    s.heading = fold_angle(course_new + std::clamp(slip_new, -d.max_slip, d.max_slip));
    s.course = speed_new <= 0.0 ? s.heading : course_new;  // a standing car moves where its nose points

    const double course_mid = course_old + 0.5 * fold_angle(s.course - course_old);
    s.x += speed * std::cos(course_mid) * dt;
    s.y += speed * std::sin(course_mid) * dt;
    s.speed = speed_new;

    const double slip_now = std::fabs(s.slip());
    if (slip_now > d.skid_angle) s.skidding = true;
    else if (slip_now < d.skid_exit) s.skidding = false;
}

// The road's edge is a barrier. Each step that ends beyond it is a contact:
// the car is put back on the edge, the part of its motion that went into the
// edge is lost (all but a small rebound), and the edge's push, the impulse
// that took that motion away, rubs speed off along it in proportion
// (Coulomb friction). A hard impact and a car pressed against a curving wall
// pay the same way: the harder the edge pushes, the more it takes. The edge
// steers nothing at speed: only a car slower than wall_align_speed that
// drives into it has its nose turned along it, so that it can be driven away.
void Car::keep_on_road(double dt, const RoadEdge& road) {
    const CarParams& p = params_;
    CarState& s = state_;
    double ex, ey, nx, ny;
    const bool was_in_contact = s.wall_contact;
    if (!road.outside(s.x, s.y, ex, ey, nx, ny, road_hint_)) {
        s.wall_contact = false;
        s.impact = 0.0;
        return;
    }
    s.wall_contact = true;
    s.x = ex;
    s.y = ey;

    const double vx = s.speed * std::cos(s.course), vy = s.speed * std::sin(s.course);
    const double into = std::max(0.0, vx * nx + vy * ny);
    const double tx = -ny, ty = nx;
    const double along = vx * tx + vy * ty;
    const double push = (1.0 + p.wall_rebound) * into;  // the impulse per unit mass that stops and returns `into`
    const double along_new =
        sign_of(along) * std::max(0.0, std::fabs(along) - p.wall_friction * push - p.wall_drag * dt);
    // Motion away from the edge is kept. The car has no reverse gear: one
    // the rebound would throw backwards stops against the edge instead.
    const double hx = std::cos(s.heading), hy = std::sin(s.heading);
    double out = into > 0.0 ? -p.wall_rebound * into : vx * nx + vy * ny;
    if ((along_new * tx + out * nx) * hx + (along_new * ty + out * ny) * hy < 0.0) out = 0.0;
    const double wx = along_new * tx + out * nx, wy = along_new * ty + out * ny;
    s.speed = std::hypot(wx, wy);
    if (s.speed > 1e-9) s.course = std::atan2(wy, wx);

    s.impact = into;
    ++wall_.contact_steps;
    wall_.damage += 0.5 * into * into;
    wall_.hardest_impact = std::max(wall_.hardest_impact, into);
    if (!was_in_contact && into >= p.impact_speed && into > 0.0) ++wall_.impacts;

    // A slow car with its nose into the barrier: turn it toward the tangent
    // nearer to it, at the full rate when standing, less as it gathers speed.
    const double slow = p.wall_align_speed > 0.0 ? 1.0 - s.speed / p.wall_align_speed : 0.0;
    if (hx * nx + hy * ny > 0.0 && last_drive_ > 0.0 && slow > 0.0) {
        double ax = tx, ay = ty;
        if (ax * hx + ay * hy < 0.0) {
            ax = -ax;
            ay = -ay;
        }
        const double turn = fold_angle(std::atan2(ay, ax) - s.heading);
        const double max_turn = p.wall_align_deg * kDeg * dt * slow;
        s.heading = fold_angle(s.heading + std::clamp(turn, -max_turn, max_turn));
    }
    if (s.speed <= 0.0) s.course = s.heading;
}

void Car::update_blocked(double dt) {
    CarState& s = state_;
    s.stopped_for = s.speed < params_.stop_speed ? s.stopped_for + dt : 0.0;
    s.blocked = (s.wall_contact && s.speed < params_.block_speed) || s.stopped_for + 1e-9 >= params_.stop_time;
}

}  // namespace karvona::host

// The reference host's car: a planar kinematic bicycle with a grip-limited
// lateral acceleration and a skid state, stepped at a fixed time step.
//
// Units are track units and seconds; speeds are track units per second, which
// is what the controllers measure when they divide a step's displacement by
// timeDelta. Angles inside the model are radians, heading is reported in
// degrees.
#pragma once

#include <cstddef>
#include <string>

#include "karvona/records.h"

namespace karvona::host {

// Everything a car file can set. The defaults are the reference car, tuned to
// the figures the controllers are written for.
struct CarParams {
    double wheelbase = 2.6;             // distance between the axles
    double max_steer_deg = 35.0;        // front wheel angle at steer = 1
    double accel = 21.5;                // full-throttle acceleration from standstill
    double top_speed = 100.0;           // full-throttle terminal speed
    double coast_decel = 0.5;           // rolling resistance with neither drive nor brakes
    double traction = 32.0;             // launch traction limit at the ideal torque balance
    double ideal_torque_balance = 0.4;  // front share of drive with the best traction
    double brake_decel_max = 69.0;      // full braking at the ideal brake balance
    double brake_decel_min = 24.0;      // full braking with all braking on one axle
    double ideal_brake_balance = 0.6;   // front share of braking that stops shortest
    double grip = 14.0;                 // lateral acceleration the tyres hold
    double slide_grip = 12.0;           // lateral acceleration while skidding
    double skid_angle_deg = 4.0;        // slip angle at which a skid starts
    double skid_exit_deg = 1.5;         // slip angle under which a skid ends
    double max_slip_deg = 30.0;         // largest angle between heading and motion
    double oversteer = 0.35;            // share of the yaw demanded beyond grip that turns the body
    double slip_recovery = 0.15;        // time constant (s) in which a gripping car realigns
    double scrub = 1.0;                 // sliding drag: scrub * slide_grip * |sin(slip)|
    double wall_friction = 0.8;         // speed along the edge lost per unit of the edge's push (Coulomb)
    double wall_rebound = 0.1;          // share of the speed into the edge it gives back outward
    double wall_drag = 0.0;             // constant extra deceleration while scraping along the edge
    double wall_align_deg = 120.0;      // rate (deg/s) at which the edge turns a standing car's nose along it
    double wall_align_speed = 3.0;      // speed from which the edge no longer turns the nose
    double impact_speed = 1.0;          // speed into the edge from which a contact counts as an impact
    double damage_limit = 4500.0;       // damage at which the car is wrecked; 0: never
    double block_speed = 1.0;           // against the edge and slower than this: blocked
    double stop_speed = 0.25;           // slower than this counts as stopped
    double stop_time = 1.0;             // stopped this long: blocked

    // The tuning pair a controller hands back, as fractions 0..1.
    double torque_balance = 0.5;
    double brake_balance = 0.5;

    // Derived figures (used by tests and the documentation).
    double full_brake_decel() const;  // deceleration at brakes 1, this balance
    double launch_accel() const;      // full-throttle acceleration from standstill, this balance
    double max_steer_rad() const;
};

// Reads a car file (JSON object; every key optional, unknown keys rejected).
// Throws std::runtime_error naming `source` and what is wrong.
CarParams parse_car(const std::string& text, const std::string& source);
CarParams load_car_file(const std::string& path);
// The car as a JSON document (all keys), for --show-car and the docs.
std::string car_to_json(const CarParams& params);

// An angle in radians folded into (-pi, pi]: the value of
// std::remainder(angle, 2 pi), with -pi taken as pi.
double fold_angle(double angle);

// The commands applied in one step, already within their ranges.
struct Commands {
    double torque = 0.0;  // 0..1
    double steer = 0.0;   // -1..1
    double brakes = 0.0;  // 0..1
};

// What the road's edge has done to the car so far in the race.
struct WallRecord {
    long impacts = 0;             // contacts begun at impact_speed or faster into the edge
    double hardest_impact = 0.0;  // the largest speed into the edge, any contact step
    long contact_steps = 0;       // steps that ended against the edge
    double damage = 0.0;          // sum of v^2 / 2 over the speed into the edge at every contact step
};

struct CarState {
    double x = 0.0, y = 0.0;
    double heading = 0.0;  // radians, kept in (-pi, pi]
    double course = 0.0;   // direction of motion, radians
    double speed = 0.0;    // >= 0; the car has no reverse gear
    bool skidding = false;
    bool wall_contact = false;
    double impact = 0.0;  // speed into the edge in the last step (0: no contact)
    bool blocked = false;
    double stopped_for = 0.0;  // seconds spent below stop_speed

    double heading_deg() const;
    double slip() const;  // heading - course, folded into (-pi, pi]
};

// The road the car is kept on: anything that answers where its edge is.
class RoadEdge {
public:
    virtual ~RoadEdge() = default;
    // If (x, y) lies off the road, the nearest point on the edge and the unit
    // normal pointing out of the road there. Returns false when on the road.
    virtual bool outside(double x, double y, double& edge_x, double& edge_y, double& nx, double& ny) const = 0;
    // The same answer, for a caller that keeps `hint` from one call to the
    // next (one per car, 0 at first): a road may note there where the point
    // was, to answer the next call near it sooner.
    virtual bool outside(double x, double y, double& edge_x, double& edge_y, double& nx, double& ny,
                         std::size_t& hint) const {
        (void)hint;
        return outside(x, y, edge_x, edge_y, nx, ny);
    }
};

class Car {
public:
    explicit Car(const CarParams& params);
    void place(double x, double y, double heading_deg);
    // Advances the car by dt under the commands, keeping it on `road` (may be null).
    void step(double dt, const Commands& commands, const RoadEdge* road);

    const CarState& state() const { return state_; }
    const CarParams& params() const { return params_; }
    const WallRecord& wall() const { return wall_; }
    // Damage beyond a set damage_limit: the car is wrecked.
    bool wrecked() const { return params_.damage_limit > 0.0 && wall_.damage >= params_.damage_limit; }

private:
    void move(double dt, const Commands& commands);
    void keep_on_road(double dt, const RoadEdge& road);
    void update_blocked(double dt);

    CarParams params_;
    // Figures of params_ every step needs, worked out once.
    struct Derived {
        double engine_gross, engine_zero_at;  // engine(): accel + coast_decel, and the speed where it gives 0
        double traction_limit, full_brake_decel, max_steer_rad, max_slip, skid_angle, skid_exit;
    };
    Derived derived_;
    double realign_dt_ = 0.0, realign_ = 1.0;  // exp(-dt / slip_recovery) for the last dt
    CarState state_;
    WallRecord wall_;
    double last_drive_ = 0.0;    // drive acceleration of the last step
    std::size_t road_hint_ = 0;  // the road's note of where the car was
};

}  // namespace karvona::host

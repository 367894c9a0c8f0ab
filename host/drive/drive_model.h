// The arithmetic of one car's drive: the car model stepped with the outputs
// its controller returned, and everything the car's result is made of
// (waypoints and laps passed, sectors, distance, blocked steps, clamped
// outputs, the trace and telemetry rows). The car's process runs it to show
// the controller where it is; the host runs the same code again on the
// outputs alone (redrive.h), so no figure of a result depends on memory the
// car's process can write.
#pragma once

#include <optional>
#include <vector>

#include "drive_record.h"
#include "karvona/host/course.h"
#include "karvona/host/plan.h"
#include "telemetry_rows.h"

namespace karvona::host::detail {

// The race's route: its waypoints lap after lap (as its controllers are
// shown them: waypoint_window.h), the road they lie on, and the track's
// gates that pass them. (Course, in course.h, measures distances
// along it and splits its laps into sectors.)
class RaceRoute {
public:
    explicit RaceRoute(const RacePlan& plan) : track_(plan.track), road_(plan.track), gates_(plan.track) {
        per_lap_ = static_cast<int>(track_.waypoints.size());
        total_ = plan.waypoints_total;
    }

    const TrackRoad& road() const { return road_; }
    int per_lap() const { return per_lap_; }
    int total() const { return total_; }

    // Whether the step from (ax, ay) to (bx, by) passes the track's waypoint
    // `in_lap` (0 .. per_lap() - 1): the track's pass rule (TrackGates).
    bool passes(int in_lap, double ax, double ay, double bx, double by) const {
        return gates_.passes(static_cast<std::size_t>(in_lap), ax, ay, bx, by);
    }

private:
    const Track& track_;
    TrackRoad road_;
    int per_lap_ = 0;
    int total_ = 0;
    TrackGates gates_;
};

class DriveModel {
public:
    // Records into `block`'s tally, lap and sector times and (when the block
    // has room for it) trace; writes a telemetry row per step to `telemetry`
    // when there is one.
    DriveModel(const RacePlan& race, DriveBlock& block, TelemetryRows* telemetry = nullptr);

    // The car, with the tuning pair as the controller wrote it, on the start.
    void start(float torque_balance, float brake_balance);
    const CarState& state() const { return car_->state(); }
    const RaceRoute& route() const { return route_; }
    bool finished() const { return rec_.finished != 0; }
    // The race is over for this car: finished, wrecked, or (strict) ended by
    // a non-finite output.
    bool over() const { return rec_.finished != 0 || rec_.wrecked_step != 0 || rec_.strict_fault != 0; }
    // The outputs presented on the next call: as the controller left them,
    // a non-finite one as 0.
    float torque() const { return torque_; }
    float steer() const { return steer_; }

    // Progress call `step` (0 = the first) returned `outputs`: apply them and
    // step the car (strict: a non-finite output ends the race instead).
    // `shown`: what its debug channel showed, for the telemetry row.
    void step(long step, const StepOutputs& outputs, const DebugRow* shown = nullptr);

private:
    void record_state();
    void record_sector(double t_new);

    const RacePlan& race_;
    RaceRoute route_;
    Course measure_;  // distance along the course, sectors
    DriveBlock& block_;
    DriveRecord& rec_;
    TelemetryRows* telemetry_;
    std::optional<Car> car_;
    float torque_ = 0.0f, steer_ = 0.0f;
    int in_lap_ = 0;  // rec_.waypoints_passed within its lap, kept without a division per step
};

}  // namespace karvona::host::detail

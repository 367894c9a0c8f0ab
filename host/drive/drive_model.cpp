#include "drive_model.h"

#include <algorithm>
#include <cmath>

namespace karvona::host::detail {

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// One output float of Progress call `step` (1 = the first) as the host
// applies it: within [low, high], 0 when not finite.
double applied(float& raw, float low, float high, long step, long& out_of_range, long& non_finite,
               NonFiniteOutputs::Output& output) {
    if (!std::isfinite(raw)) {
        ++non_finite;
        if (output.steps++ == 0) output.first_step = step;
        raw = 0.0f;  // what the controller is shown on its next call
        return 0.0;
    }
    if (raw < low || raw > high) {
        ++out_of_range;
        return std::clamp(raw, low, high);
    }
    return raw;
}

}  // namespace

DriveModel::DriveModel(const RacePlan& race, DriveBlock& block, TelemetryRows* telemetry)
    : race_(race),
      route_(race),
      measure_(race.track, race.laps),
      block_(block),
      rec_(block.record()),
      telemetry_(telemetry) {}

void DriveModel::start(float torque_balance, float brake_balance) {
    CarParams params = race_.car;
    if (std::isfinite(torque_balance)) params.torque_balance = std::clamp(double(torque_balance), 0.0, 1.0);
    if (std::isfinite(brake_balance)) params.brake_balance = std::clamp(double(brake_balance), 0.0, 1.0);
    car_.emplace(params);
    car_->place(race_.track.start_x, race_.track.start_y, race_.track.start_heading);
    record_state();
}

void DriveModel::record_state() {
    const CarState& s = car_->state();
    rec_.x = s.x;
    rec_.y = s.y;
    rec_.heading = s.heading_deg();
    rec_.speed = s.speed;
}

void DriveModel::step(long step, const StepOutputs& outputs, const DebugRow* shown) {
    const CarState& s = car_->state();
    const double t = static_cast<double>(step) * race_.dt;
    const double t_new = static_cast<double>(step + 1) * race_.dt;
    const int blocked = s.blocked ? 1 : 0;  // as the controller was shown it

    torque_ = outputs.torque;
    steer_ = outputs.steer;
    float brakes = outputs.brakes;
    ClampCounts& k = rec_.clamped;
    const ClampCounts before = k;
    Commands cmd;
    NonFiniteOutputs& nf = rec_.non_finite;
    cmd.torque = applied(torque_, 0.0f, 1.0f, step + 1, k.torque, k.non_finite, nf.torque);
    cmd.steer = applied(steer_, -1.0f, 1.0f, step + 1, k.steer, k.non_finite, nf.steer);
    cmd.brakes = applied(brakes, 0.0f, 1.0f, step + 1, k.brakes, k.non_finite, nf.brakes);
    if (race_.strict && k.non_finite != before.non_finite) {
        rec_.strict_fault = 1;  // the step is not driven
        return;
    }

    // The step's row, for the telemetry file and the trace, when either is kept.
    const bool writing = telemetry_ != nullptr;
    const bool tracing = static_cast<std::size_t>(rec_.trace_count) < block_.trace_capacity();
    if (writing || tracing) {
        TelemetryRow row;
        row.t = t;
        row.x = s.x;
        row.y = s.y;
        row.heading = s.heading_deg();
        row.speed = s.speed;
        row.torque = cmd.torque;
        row.steer = cmd.steer;
        row.brakes = cmd.brakes;
        row.blocked = blocked;
        row.waypoint = rec_.waypoints_passed;
        row.wall_contact = s.wall_contact;
        row.impact = s.impact;
        row.slip = s.slip() * kDegreesPerRadian;
        row.distance = measure_.distance_at(rec_.waypoints_passed, s.x, s.y);
        row.clamped = (k.torque != before.torque ? TelemetryRow::kClampedTorque : 0u) |
                      (k.steer != before.steer ? TelemetryRow::kClampedSteer : 0u) |
                      (k.brakes != before.brakes ? TelemetryRow::kClampedBrakes : 0u) |
                      (k.non_finite != before.non_finite ? TelemetryRow::kNonFinite : 0u);
        if (writing) telemetry_->row(row, shown);
        if (tracing) block_.trace()[rec_.trace_count++] = row;
    }

    ++rec_.steps;
    if (blocked) ++rec_.blocked_steps;
    rec_.blocked_at_end = blocked ? rec_.blocked_at_end + race_.dt : 0.0;

    const double old_x = s.x, old_y = s.y;
    car_->step(race_.dt, cmd, &route_.road());
    const CarState& n = car_->state();
    rec_.distance += std::hypot(n.x - old_x, n.y - old_y);
    rec_.top_speed = std::max(rec_.top_speed, n.speed);
    // Field by field: the tallies are compared byte for byte, and a struct's
    // copy may carry its padding (32-bit Windows pads after a long).
    const WallRecord& wall = car_->wall();
    rec_.wall.impacts = wall.impacts;
    rec_.wall.hardest_impact = wall.hardest_impact;
    rec_.wall.contact_steps = wall.contact_steps;
    rec_.wall.damage = wall.damage;
    if (car_->wrecked()) rec_.wrecked_step = step + 1;
    record_state();

    // The window moves by at most one per step.
    if (route_.passes(in_lap_, old_x, old_y, n.x, n.y)) {
        record_sector(t_new);
        ++rec_.waypoints_passed;
        if (++in_lap_ == route_.per_lap()) in_lap_ = 0;
        if (in_lap_ == 0 && static_cast<std::size_t>(rec_.lap_count) < block_.lap_capacity()) {
            double previous = 0.0;
            for (int i = 0; i < rec_.lap_count; ++i) previous += block_.lap_times()[i];
            block_.lap_times()[rec_.lap_count++] = t_new - previous;
        }
        if (rec_.waypoints_passed == route_.total()) {
            rec_.finished = 1;
            rec_.race_time = t_new;
            rec_.blocked_at_end = 0.0;
        }
    }
}

// Passing a waypoint may end a sector (the count passed says which): its
// time is measured from the end of the one before (the start of the race
// for the first).
void DriveModel::record_sector(double t_new) {
    const int sector = measure_.sector_ending_at(rec_.waypoints_passed);
    if (sector < 0) return;
    if (sector == 0) ++rec_.sector_laps;
    if (rec_.sector_laps == 0 || static_cast<std::size_t>(rec_.sector_count) >= block_.sector_capacity()) return;
    block_.sectors()[rec_.sector_count] = {t_new - rec_.last_split, rec_.sector_laps - 1};
    ++rec_.sector_count;
    rec_.last_split = t_new;
}

}  // namespace karvona::host::detail

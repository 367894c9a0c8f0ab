// drassel_mini: drives one known course from memory. The current waypoint is
// recognised by its coordinates cut to whole numbers; its schedule, graded by
// the squared distance to it, sets torque and brakes. Steering follows the
// relative bearing in steps, and large bearings also cut the torque.
//
// The controller keeps no state at all between steps.
#include <cmath>

#include "karvona/controller.h"
#include "track_schedule.h"

namespace {

using drassel_mini::Band;
using drassel_mini::BandAction;

constexpr double kDegreesPerRadian = 57.29577951308232;

// Steering rows, by the whole degrees of the relative bearing.
constexpr float kReverseBearing = 170.0f;  // beyond: full lock to the positive side
constexpr float kWideBearing = 45.0f;      // beyond: full lock toward the waypoint
constexpr float kMediumBearing = 30.0f;    // beyond: half lock toward the waypoint
constexpr float kReverseTorqueFactor = 1.0f / 3.0f;
constexpr float kWideTorqueFactor = 0.5f;
constexpr float kSteerPerDegree = 1.0f / 45.0f;

constexpr float kBlockedTorque = 0.6f;
constexpr float kBlockedSteer = 0.6f;

// Folded once into -180..180.
double fold(double degrees) {
    if (degrees < -180.0) return degrees + 360.0;
    if (degrees > 180.0) return degrees - 360.0;
    return degrees;
}

}  // namespace

KARVONA_C_BEGIN

// Only the torque balance is set; the caller's brake balance stays as it is.
TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* params) {
    params->torqueBalance = 0.5f;
    return params;
}

void KARVONA_CALL Init(void) {}
void KARVONA_CALL Reset(void) {}
void KARVONA_CALL Cleanup(void) {}

void KARVONA_CALL Progress(float /*timeDelta*/, float /*timeNew*/, VEHICLE_CONTEXT* context, float* torque,
                           float* steer, float* brakes) {
    const WAYPOINT& w0 = context->waypoints[0];

    // 1. Key and squared distance. The key is truncated in floating point, so
    //    a non-finite or huge coordinate matches no known waypoint.
    const float key_x = std::trunc(w0.x);
    const float key_y = std::trunc(w0.y);
    const double dx = double(w0.x) - context->x;
    const double dy = double(w0.y) - context->y;
    const float distance_sq = static_cast<float>(dx * dx + dy * dy);

    // 2. Relative bearing; within one unit of x the line of sight counts as vertical.
    const double bearing = std::fabs(dx) >= 1.0 ? std::atan2(dy, dx) * kDegreesPerRadian
                                                : (w0.y > context->y ? 90.0 : -90.0);
    const float rel_bearing = static_cast<float>(fold(bearing - context->heading));
    const float sign = rel_bearing < 0.0f ? -1.0f : 1.0f;
    const float whole_degrees = std::trunc(std::fabs(rel_bearing));

    // 3. Schedule band. A brake band leaves the torque presented on entry.
    const Band& band = drassel_mini::band_at(drassel_mini::schedule_for(key_x, key_y), distance_sq);
    switch (band.action) {
        case BandAction::Torque:
            *torque = band.torque;
            break;
        case BandAction::Brake:
            *brakes = 1.0f;
            break;
        case BandAction::TorqueAndBrake:
            *torque = band.torque;
            *brakes = 1.0f;
            break;
    }

    // 4. Steering; the torque cut applies to whatever torque holds now.
    if (whole_degrees > kReverseBearing) {
        *steer = 1.0f;
        *torque *= kReverseTorqueFactor;
    } else if (whole_degrees > kWideBearing) {
        *steer = sign;
        *torque *= kWideTorqueFactor;
    } else if (whole_degrees > kMediumBearing) {
        *steer = sign * 0.5f;
    } else {
        *steer = rel_bearing * kSteerPerDegree;
    }

    // 5. Blocked: a fixed push, steering toward the waypoint's side in y.
    if (context->bIsBlocked != 0) {
        *torque = kBlockedTorque;
        *steer = w0.y > context->y ? kBlockedSteer : -kBlockedSteer;
    }
}

KARVONA_C_END

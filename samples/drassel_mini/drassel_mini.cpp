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

// ---- Constants --------------------------------------------------------------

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

// ---- Helpers ----------------------------------------------------------------

// Folded once into -180..180.
double fold(double degrees) {
    if (degrees < -180.0) return degrees + 360.0;
    if (degrees > 180.0) return degrees - 360.0;
    return degrees;
}

// ---- One Progress step ------------------------------------------------------

void step(const VEHICLE_CONTEXT& car, float* torque, float* steer, float* brakes) {
    const WAYPOINT& w0 = car.waypoints[0];

    // The waypoint's key and its squared distance. The key is truncated in
    // floating point, so a non-finite or huge coordinate matches no known
    // waypoint.
    const float keyX = std::trunc(w0.x);
    const float keyY = std::trunc(w0.y);
    const double dx = double(w0.x) - car.x;
    const double dy = double(w0.y) - car.y;
    const float distanceSq = static_cast<float>(dx * dx + dy * dy);

    // Relative bearing; within one unit of x the line of sight counts as vertical.
    const double bearing =
        std::fabs(dx) >= 1.0 ? std::atan2(dy, dx) * kDegreesPerRadian : (w0.y > car.y ? 90.0 : -90.0);
    const float relBearing = static_cast<float>(fold(bearing - car.heading));
    const float sign = relBearing < 0.0f ? -1.0f : 1.0f;
    const float wholeDegrees = std::trunc(std::fabs(relBearing));

    // The schedule's band sets torque and brakes. A brake band leaves the torque presented on entry.
    const Band& band = drassel_mini::bandAt(drassel_mini::scheduleFor(keyX, keyY), distanceSq);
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

    // Steering in steps of the bearing; the torque cut applies to whatever torque holds now.
    if (wholeDegrees > kReverseBearing) {
        *steer = 1.0f;
        *torque *= kReverseTorqueFactor;
    } else if (wholeDegrees > kWideBearing) {
        *steer = sign;
        *torque *= kWideTorqueFactor;
    } else if (wholeDegrees > kMediumBearing) {
        *steer = sign * 0.5f;
    } else {
        *steer = relBearing * kSteerPerDegree;
    }

    // Blocked: a fixed push, steering toward the waypoint's side in y.
    if (car.bIsBlocked != 0) {
        *torque = kBlockedTorque;
        *steer = w0.y > car.y ? kBlockedSteer : -kBlockedSteer;
    }
}

}  // namespace

// ---- Exports (no GetDescription) --------------------------------------------

KARVONA_C_BEGIN

// Only the torque balance is set; the caller's brake balance stays as it is.
KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* params) {
    params->torqueBalance = 0.5f;
    return params;
}

KARVONA_EXPORT void KARVONA_CALL Init(void) {}
KARVONA_EXPORT void KARVONA_CALL Reset(void) {}
KARVONA_EXPORT void KARVONA_CALL Cleanup(void) {}

KARVONA_EXPORT void KARVONA_CALL Progress(float /*timeDelta*/, float /*timeNew*/, VEHICLE_CONTEXT* context,
                                          float* torque, float* steer, float* brakes) {
    step(*context, torque, steer, brakes);
}

KARVONA_C_END

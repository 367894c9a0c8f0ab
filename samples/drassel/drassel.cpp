// drassel: drives from lookup tables. Facing the current waypoint (within 10
// degrees) it enters them with the turn at the next waypoint and the next
// leg's length; otherwise with its speed and its distance to the waypoint.
// A shift factor moves the result from drive toward braking. Steering is
// proportional to the relative bearing, limited more as the speed grows.
//
// The distances and turns of the route come from a table of the remaining
// waypoints, built at the first step of a race (route_table.h).
#include <cmath>

#include "karvona/controller.h"
#include "lookup_tables.h"
#include "route_table.h"

namespace {

using drassel::RouteEntry;

// ---- Constants --------------------------------------------------------------

constexpr float kTuningBalance = 0.5f;

constexpr double kAlignedBearing = 10.0;    // |relBearing| below: aligned with the waypoint
constexpr double kLongApproachSq = 3500.0;  // aligned and farther (squared): full drive
constexpr double kSteerDivisor = 40.0;
constexpr double kHighSpeedSteerLimit = 8.0;  // in the divisor's degrees
constexpr double kSteerLimitSpeed = 50.0;     // the limit stops shrinking here
constexpr double kSlowSpeed = 4.0;            // below: an idle table result gets full drive
constexpr double kIdleTorqueWhenMoving = 0.5;

// ---- State: module-level ----------------------------------------------------

drassel::RouteTable routeTable;
// The car at the previous step; (0, 0) means there is none.
float lastX = 0.0f;
float lastY = 0.0f;

// ---- One Progress step ------------------------------------------------------

void step(float timeDelta, const VEHICLE_CONTEXT& car, float* torque, float* steer, float* brakes) {
    // The route table follows the car: built at the first step of a race,
    // shifted when a waypoint was passed, entry 0 refreshed from the car.
    routeTable.update(car);

    // Speed measure: squared displacement over the time step. A step
    // without a positive time step measures nothing.
    float v = 0.0f;
    if ((lastX != 0.0f || lastY != 0.0f) && timeDelta > 0.0f) {
        const float dx = car.x - lastX;
        const float dy = car.y - lastY;
        v = (dx * dx + dy * dy) / timeDelta;
    }
    lastX = car.x;
    lastY = car.y;

    // Steering limit: 1 at rest, falling linearly to 0.2 at v = 50, so that
    // a fast car does not steer itself into a spin.
    const double k = (kSteerDivisor - (kSteerDivisor - kHighSpeedSteerLimit) * std::fmin(double(v), kSteerLimitSpeed) /
                                          kSteerLimitSpeed) /
                     kSteerDivisor;

    // What the table says of the route.
    const RouteEntry& current = routeTable.entry(0);
    const RouteEntry& next = routeTable.entry(1);
    const double a0 = current.turn;  // relBearing
    const double d0 = current.legLengthSq;
    const double a1 = next.turn;  // nextTurn
    const double d1 = next.legLengthSq;

    // Drive and brake from the lookup tables: aligned with the waypoint, by
    // the next turn and leg; misaligned, by the speed and the distance. The
    // shift factor moves the result from drive toward braking.
    double drive = 0.0;
    double brake = 0.0;
    if (std::fabs(a0) < kAlignedBearing && d0 > kLongApproachSq) {
        drive = 1.0;
    } else {
        drassel::DriveBrake cell;
        double h;
        if (std::fabs(a0) < kAlignedBearing) {
            cell = drassel::lookUp(drassel::kAlignedTable, drassel::kAlignedOtherwise, std::fabs(a1), d1);
            h = drassel::lookUp(drassel::kSpeedFactors, drassel::kSpeedFactorOtherwise, v);
        } else {
            cell = drassel::lookUp(drassel::kMisalignedTable, drassel::kMisalignedOtherwise, v, d0);
            h = drassel::lookUp(drassel::kHeadingFactors, drassel::kHeadingFactorOtherwise, std::fabs(a0));
        }
        drive = cell.drive * (h + 1.0);
        brake = cell.brake * (1.0 - h);
    }

    // An idle result still moves the car; otherwise both are limited to 1.
    if (drive == 0.0 && brake == 0.0) drive = v < kSlowSpeed ? 1.0 : kIdleTorqueWhenMoving;
    else if (drive > 1.0) drive = 1.0;
    if (brake > 1.0) brake = 1.0;
    *torque = static_cast<float>(drive);
    *brakes = static_cast<float>(brake);

    // Steering, proportional to the bearing within the limit.
    if (std::fabs(a0) / kSteerDivisor <= k) *steer = static_cast<float>(a0 / kSteerDivisor);
    else *steer = static_cast<float>(a0 < 0.0 ? -k : k);

    // Blocked: full drive; brakes and steering stay as computed.
    if (car.bIsBlocked != 0) *torque = 1.0f;
}

}  // namespace

// ---- Exports ----------------------------------------------------------------

KARVONA_C_BEGIN

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "Yarl"; }

KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* params) {
    params->torqueBalance = kTuningBalance;
    params->brakeBalance = kTuningBalance;
    return params;
}

KARVONA_EXPORT void KARVONA_CALL Reset(void) {
    lastX = 0.0f;
    lastY = 0.0f;
    routeTable.discard();
}

KARVONA_EXPORT void KARVONA_CALL Init(void) { Reset(); }

KARVONA_EXPORT void KARVONA_CALL Progress(float timeDelta, float /*timeNew*/, VEHICLE_CONTEXT* context, float* torque,
                                          float* steer, float* brakes) {
    step(timeDelta, *context, torque, steer, brakes);
}

KARVONA_EXPORT void KARVONA_CALL Cleanup(void) { routeTable.discard(); }

KARVONA_C_END

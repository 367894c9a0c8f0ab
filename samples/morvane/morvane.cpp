// morvane: aims at a point a little before the current waypoint, on the line
// of the next leg, so that the car reaches the waypoint lined up with the leg
// after it; within one unit of that point it looks at the next waypoint.
// Steering follows the aimed bearing corrected for the car's own rate of
// turn, torque falls in steps as that bearing grows, and a list of brake
// rules brakes fully when the car is too fast for what lies ahead.
//
// The contract functions are exported with one leading underscore.
#include <cmath>
#include <type_traits>

#include "geometry.h"
#include "karvona/controller.h"

namespace {

// ---- Constants --------------------------------------------------------------

constexpr float kTorqueBalance = 0.2f;
constexpr float kBrakeBalance = 0.4f;

// Within this distance of the aiming point the car looks at the next waypoint.
constexpr float kAimReached = 1.0f;
// Anticipation: the aimed bearing is corrected by headingChange * speed / 3.
constexpr double kAnticipationDivisor = 3.0;

// Steering rows: above each bearing, the steering and torque of the row.
constexpr float kReverseBearing = 170.0f;
constexpr float kWideBearing = 45.0f;
constexpr float kMediumBearing = 30.0f;
constexpr float kSmallBearing = 15.0f;

// Approach limit: applies to a leg turning more than this...
constexpr float kApproachAxis = 30.0f;
// ...and caps the torque this close to the target.
constexpr float kApproachNear = 30.0f;
constexpr float kApproachNearTorque = 0.3f;
constexpr float kApproachClose = 20.0f;
constexpr float kApproachCloseTorque = 0.2f;

struct BrakeRule {
    float axisAbove;      // axisMagnitude (rules 1, 2, 4, 5) or A (rule 3) above this
    float distanceBelow;  // targetDistance (rules 1-4) or nextDistance (5) below this
    float speedAbove;
    float torque;
};
constexpr BrakeRule kAxisRule1 = {40.0f, 15.0f, 20.0f, 0.2f};
constexpr BrakeRule kAxisRule2 = {50.0f, 50.0f, 30.0f, 0.0f};
constexpr BrakeRule kBearingRule3 = {35.0f, 40.0f, 14.0f, 0.0f};
constexpr BrakeRule kAxisRule4 = {110.0f, 20.0f, 10.0f, 0.0f};
constexpr BrakeRule kNextAxisRule5 = {20.0f, 60.0f, 23.0f, 0.0f};
// Rule 6: |nextLegTurn| above kNextTurnRule6.axisAbove, nextDistance below.
constexpr BrakeRule kNextTurnRule6 = {80.0f, 85.0f, 40.0f, 0.0f};

// ---- State: module-level, kept across races (_Init and _Reset change nothing) ---

bool firstStep = true;  // no step has run since the library was loaded
float lastPositionX = 0.0f;
float lastPositionY = 0.0f;
float lastHeading = 0.0f;
float speed = 0.0f;          // distance of the last step over its time step
float headingChange = 0.0f;  // heading change of the last step, folded once

// ---- Helpers ----------------------------------------------------------------

bool holds(const BrakeRule& rule, float angle, float distance) {
    return angle > rule.axisAbove && distance < rule.distanceBelow && speed > rule.speedAbove;
}

// ---- One Progress step ------------------------------------------------------

void step(float timeDelta, VEHICLE_CONTEXT& car, float* torque, float* steer, float* brakes) {
    const int n = car.nWpCount;
    const WAYPOINT& w0 = car.waypoints[0];

    // Speed and rate of turn since the last step. A step without a positive
    // time step keeps the last speed.
    if (firstStep) {
        firstStep = false;
        speed = 0.0f;
        headingChange = 0.0f;
    } else {
        if (timeDelta > 0.0f) speed = getDistance(lastPositionX, lastPositionY, car.x, car.y) / timeDelta;
        headingChange = normalizeAngle(car.heading - lastHeading);
    }
    lastPositionX = car.x;
    lastPositionY = car.y;
    lastHeading = car.heading;

    // Target: the aiming point before w0, or w0 itself at the last waypoint.
    float targetX = w0.x;
    float targetY = w0.y;
    if (n > 1) intermediateWaypoint(&car, targetX, targetY);
    float targetDistance = getDistance(car.x, car.y, targetX, targetY);

    // Target angle; at the aiming point the car looks at w1.
    float targetAngle;
    if (targetDistance < kAimReached && n > 1) {
        const WAYPOINT& w1 = car.waypoints[1];
        targetDistance = getDistance(car.x, car.y, w1.x, w1.y);
        targetAngle = getNextWayPointAngle(w1.x, w1.y, car.x, car.y, car.heading);
    } else {
        targetAngle = getNextWayPointAngle(targetX, targetY, car.x, car.y, car.heading);
    }

    // Direction of the leg after w0.
    const float axisAngle = n > 1 ? getNextWayPointsAxisAngle(car.waypoints, car.heading) : 0.0f;

    // Turn anticipation: the car's own rate of turn, growing with speed,
    // is taken off the aimed bearing.
    targetAngle =
        normalizeAngle(static_cast<float>(targetAngle - double(headingChange) * speed / kAnticipationDivisor));
    const float A = std::fabs(targetAngle);
    const float sign = targetAngle < 0.0f ? -1.0f : 1.0f;

    // Steering and torque by the aimed bearing.
    if (A > kReverseBearing) {
        *steer = 1.0f;  // always to the positive side
        *torque = 0.2f;
    } else if (A > kWideBearing) {
        *steer = sign;
        *torque = 0.4f;
    } else if (A > kMediumBearing) {
        *steer = sign * 0.5f;
        *torque = 0.6f;
    } else if (A > kSmallBearing) {
        *steer = targetAngle / 45.0f;
        *torque = 0.8f;
    } else {
        *steer = targetAngle / 30.0f;
        *torque = 1.0f;
    }
    if (car.bIsBlocked != 0) *torque = 1.0f;

    // Brake rules, in order; a later rule that holds sets its own torque.
    //    The magnitude is truncated in floating point, so a non-finite angle
    //    simply satisfies no rule.
    const float axisMagnitude = std::trunc(std::fabs(axisAngle));
    auto brake = [&](const BrakeRule& rule) {
        *brakes = 1.0f;
        *torque = rule.torque;
    };
    if (holds(kAxisRule1, axisMagnitude, targetDistance)) brake(kAxisRule1);
    if (holds(kAxisRule2, axisMagnitude, targetDistance)) brake(kAxisRule2);
    if (holds(kBearingRule3, A, targetDistance)) brake(kBearingRule3);
    if (holds(kAxisRule4, axisMagnitude, targetDistance)) brake(kAxisRule4);
    if (n > 1) {
        const WAYPOINT& w1 = car.waypoints[1];
        const float nextDistance = getDistance(car.x, car.y, w1.x, w1.y);
        float nextLegTurn = 0.0f;
        if (n > 2) {
            const WAYPOINT& w2 = car.waypoints[2];
            nextLegTurn =
                normalizeAngle(get2PointsAngle(w1.x, w1.y, w2.x, w2.y) - get2PointsAngle(w0.x, w0.y, w1.x, w1.y));
        }
        if (holds(kNextAxisRule5, axisMagnitude, nextDistance)) brake(kNextAxisRule5);
        if (holds(kNextTurnRule6, std::fabs(nextLegTurn), nextDistance)) brake(kNextTurnRule6);
    }

    // Approach limit before a sharply turning leg.
    if (axisMagnitude > kApproachAxis) {
        if (targetDistance<kApproachNear&& * torque> kApproachNearTorque) *torque = kApproachNearTorque;
        if (targetDistance<kApproachClose&& * torque> kApproachCloseTorque) *torque = kApproachCloseTorque;
    }
}

}  // namespace

// ---- Exports (one leading underscore) ---------------------------------------

KARVONA_C_BEGIN

KARVONA_EXPORT const char* KARVONA_CALL _GetDescription(void) {
    return "morvane: aiming-point driver with turn anticipation and brake rules, for the Karvona simulator";
}

KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL _GetTuningParameters(TUNING_PARAMETERS* params) {
    params->torqueBalance = kTorqueBalance;
    params->brakeBalance = kBrakeBalance;
    return params;
}

KARVONA_EXPORT void KARVONA_CALL _Reset(void) {}

KARVONA_EXPORT void KARVONA_CALL _Init(void) { _Reset(); }

KARVONA_EXPORT void KARVONA_CALL _Cleanup(void) {}

KARVONA_EXPORT void KARVONA_CALL _Progress(float timeDelta, float /*timeNew*/, VEHICLE_CONTEXT* context, float* torque,
                                           float* steer, float* brakes) {
    step(timeDelta, *context, torque, steer, brakes);
}

KARVONA_C_END

// The underscored exports have exactly the contract's signatures.
static_assert(std::is_same_v<decltype(&_GetDescription), KarvonaGetDescriptionFn>);
static_assert(std::is_same_v<decltype(&_GetTuningParameters), KarvonaGetTuningParametersFn>);
static_assert(std::is_same_v<decltype(&_Init), KarvonaInitFn>);
static_assert(std::is_same_v<decltype(&_Reset), KarvonaResetFn>);
static_assert(std::is_same_v<decltype(&_Progress), KarvonaProgressFn>);
static_assert(std::is_same_v<decltype(&_Cleanup), KarvonaCleanupFn>);

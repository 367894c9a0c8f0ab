// ferrow ("Pellimar"): steers toward the current waypoint with damping against
// the change of bearing, builds its throttle up step by step, and brakes when
// its speed cannot come down to the corner speed of the current waypoint
// before the car gets there.
//
// Every stored value is a float; log, log10, sqrt, atan2 and acos run in double
// precision and their results are rounded back to float where they are kept.
// The optional telemetry logs live in ferrow_logs.cpp.

#include <cmath>

#include "ferrow_logs.h"
#include "karvona/controller.h"

namespace {

struct Point {
    float x;
    float y;
};

Point pointOf(const WAYPOINT& w) { return {w.x, w.y}; }

// ---- Constants, in the order the step uses them -----------------------------

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 180 / kPi;
constexpr double kCornerSpeedAtOneDegree = 75;
constexpr double kCornerSpeedPerLogDegree = 14;
constexpr Point kReferenceStart{-119, -236};
constexpr float kKnownStartRadius = 2;
constexpr double kVerticalLineOfSight = 0.0001;
constexpr float kDriftReferenceReset = 0.1f;
constexpr float kShortSegment = 50;
constexpr float kShortSegmentLogBase = 51;
constexpr float kTurnPenaltyDivisor = 4;
constexpr float kKnownStartPenaltyDivisor = 10;
constexpr float kSpeedCeiling = 100;
constexpr float kSpeedFloor = 3;
constexpr float kBrakingDeceleration = 48;
constexpr float kBrakingMargin = 5;
constexpr float kBrakeNowRadius = 15;
constexpr double kChangeThrottleBearing = 60;
constexpr double kChangeThrottleDivisor = 120;
constexpr double kChangeThrottleBase = 0.5;
constexpr float kSteeringDegrees = 45;
constexpr float kDampingHalving = 2;
constexpr double kDampingGain = 1.5;
constexpr float kDampingLimit = 2;
constexpr double kThrottleBuildUp = 0.07;
constexpr float kLowSpeed = 5;
constexpr float kLowSpeedTorque = 0.3f;
constexpr float kDriftThreshold = 0.5f;
constexpr float kDriftRadius = 20;
constexpr float kDriftCut = 0.4f;
constexpr float kMinBrakingSpeed = 15;
constexpr float kThrottleAfterBraking = 0.3f;
constexpr float kBrakingTorque = 0.001f;
constexpr float kFinishRadius = 10;

// ---- State: module-level, all zero when the library is loaded ---------------

bool started;              // set by the first step of a race
bool knownStart;           // the first position of a race was at the reference start; never cleared
Point startPoint;          // the car's position at the first step of the race
WAYPOINT segmentStart;     // the waypoint passed last (the car's start position at first)
WAYPOINT currentWaypoint;  // entry 0 of the waypoint window, this step
WAYPOINT nextWaypoint;     // entry 1 of the waypoint window, this step
Point lastPosition;        // the car's position at the previous step; (0, 0) = none yet
float lastBearing;         // relative bearing of the previous step, for the damping
float driftReference;      // relative bearing the drift check compares against
float segmentDistance;     // distance driven since the last waypoint change
float throttleMemory;      // built-up throttle level, deliberately not clamped
bool brakeRequest;         // braking latched for the rest of the segment
int stepCount;             // Progress calls since Init or since the race started

// ---- Helpers ----------------------------------------------------------------

float distance(Point a, Point b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    return static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

float squaredDistance(Point a, Point b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    return dx * dx + dy * dy;
}

// Change of direction at Q on the path P -> Q -> R, 0 (straight on) to 180
// degrees (turning back), by the law of cosines. Not a number when P or R
// coincides with Q, and also when rounding pushes t just past -1 for three
// points in one line.
float turnAngleAt(Point p, Point q, Point r) {
    const float pq = distance(p, q);
    const float qr = distance(q, r);
    const float pr2 = squaredDistance(p, r);
    const float qr2 = squaredDistance(q, r);
    const float pq2 = squaredDistance(p, q);
    const float t = (pr2 - qr2 - pq2) / (-2 * qr * pq);
    return static_cast<float>(180 - std::acos(static_cast<double>(t)) * kDegreesPerRadian);
}

// Speed the car may carry through a turn of `turn` degrees: 75 at 1 degree,
// about 12 at 90, about 2.3 at 180, +infinity at 0.
float cornerSpeed(float turn) {
    return static_cast<float>(kCornerSpeedAtOneDegree - kCornerSpeedPerLogDegree * std::log(static_cast<double>(turn)));
}

float clamp(float value, float low, float high) {
    if (value > high) return high;
    if (value < low) return low;
    return value;
}

// ---- One Progress step ------------------------------------------------------

void step(float timeDelta, const VEHICLE_CONTEXT& context, float* torqueOut, float* steerOut, float* brakes) {
    const Point pos{context.x, context.y};

    // No position stored yet (exactly (0, 0)): the car has not moved.
    if (lastPosition.x == 0 && lastPosition.y == 0) lastPosition = pos;

    // Distance moved since the last step, and the speed it gives.
    const float stepDistance = distance(lastPosition, pos);
    segmentDistance = segmentDistance + stepDistance;
    const float parcours = segmentDistance;
    const float speed = timeDelta > 0 ? stepDistance / timeDelta : 0.0f;

    // Chord of the segment, taken before this step updates the waypoints
    // (the segment log reports it for the segment just finished).
    const float arc = distance(pointOf(segmentStart), pointOf(currentWaypoint));

    // The first step of a race: the segment starts where the car stands.
    if (!started) {
        segmentStart.x = pos.x;
        segmentStart.y = pos.y;
        if (distance(kReferenceStart, pos) < kKnownStartRadius) knownStart = true;
        startPoint = pos;
        started = true;
        throttleMemory = 1;
        lastBearing = 0;
        driftReference = 0;
        segmentDistance = 0;
        stepCount = 0;
        brakeRequest = false;
    }

    // Waypoint change: the host moved the window by one, so entry 0 is
    // exactly the entry 1 of the previous step.
    const WAYPOINT* window = context.waypoints;
    const bool waypointChanged = window[0].x == nextWaypoint.x && window[0].y == nextWaypoint.y;
    if (waypointChanged) segmentStart = currentWaypoint;
    currentWaypoint = window[0];
    nextWaypoint = window[1];
    const Point current = pointOf(currentWaypoint);
    const Point next = pointOf(nextWaypoint);

    // Bearing of the current waypoint; a vertical line of sight is exactly +-90.
    const float dx = current.x - pos.x;
    const float dy = current.y - pos.y;
    float bearing;
    if (std::fabs(dx) > kVerticalLineOfSight)
        bearing = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * kDegreesPerRadian);
    else bearing = dy > 0 ? 90.0f : -90.0f;

    // Relative bearing, folded once into -180..180.
    float relBearing = bearing - context.heading;
    if (relBearing < -180) relBearing += 360;
    else if (relBearing > 180) relBearing -= 360;

    // A drift reference near zero takes this step's bearing.
    if (std::fabs(driftReference) < kDriftReferenceReset) driftReference = relBearing;

    // Turn the car will have to make at the current waypoint.
    const float turnAngle = turnAngleAt(pos, current, next);

    stepCount += 1;

    // Length of the leg after the current waypoint.
    const float waypointGap = distance(current, next);

    // Turn penalty for short segments: lowers the speed limit before a
    // short leg.
    float turnPenalty;
    if (knownStart)
        turnPenalty = waypointGap < kShortSegment ? (kShortSegment - waypointGap) / kKnownStartPenaltyDivisor : 0.0f;
    else
        turnPenalty = waypointGap < kShortSegment
                          ? static_cast<float>(std::log10(static_cast<double>(kShortSegmentLogBase - waypointGap)) *
                                               turnAngle / kTurnPenaltyDivisor)
                          : 1.0f;

    // Speed limit; a turn angle that is not a number gives the floor.
    float maxSpeed = cornerSpeed(turnAngle) - turnPenalty;
    if (maxSpeed > kSpeedCeiling) maxSpeed = kSpeedCeiling;
    else if (!(maxSpeed >= kSpeedFloor)) maxSpeed = kSpeedFloor;

    const float waypointDistance = distance(pos, current);

    // Distance needed to slow from this speed to the limit.
    const float dBreak = (speed * speed - maxSpeed * maxSpeed) / kBrakingDeceleration + kBrakingMargin;

    lastPosition = pos;

    // Braking is requested once the braking distance reaches the waypoint;
    // the request latches until the next waypoint change.
    if (dBreak > waypointDistance) brakeRequest = true;

    // Close to the waypoint and still too fast: cut the torque this step.
    bool brakeNow = waypointDistance < kBrakeNowRadius && speed > maxSpeed;

    // Waypoint change: a new segment, its throttle taken from how far the
    // car has to turn toward the new waypoint.
    if (waypointChanged) {
        brakeRequest = false;
        segmentDistance = 0;
        ferrow::logs::driving_waypoint_change();
        throttleMemory = static_cast<float>((kChangeThrottleBearing - std::fabs(relBearing)) / kChangeThrottleDivisor +
                                            kChangeThrottleBase);
        driftReference = relBearing;
    }

    // Too fast to mean it: drop the request.
    if (speed > kSpeedCeiling) brakeRequest = false;

    // Steering with damping against the change of bearing.
    float steer = relBearing / kSteeringDegrees;
    const float h = (relBearing - lastBearing) / kDampingHalving;
    const float d = clamp(static_cast<float>(std::fabs(h) * h * kDampingGain), -kDampingLimit, kDampingLimit);
    steer = clamp(steer + d, -1, 1);

    // Throttle build-up, faster the straighter the wheels; only the output
    // is clamped.
    throttleMemory = static_cast<float>(throttleMemory + (1 - std::fabs(steer)) * kThrottleBuildUp);
    float torque = clamp(throttleMemory, 0, 1);

    // Low-speed floor, so that a slow car always gets going.
    if (speed < kLowSpeed && torque < kLowSpeedTorque) torque = kLowSpeedTorque;

    lastBearing = relBearing;

    // Drift check near the waypoint: the bearing grew past the reference.
    const float drift = std::fabs(relBearing) - std::fabs(driftReference);
    if (drift > kDriftThreshold && waypointDistance < kDriftRadius) {
        ferrow::logs::driving_drift(drift);
        torque = torque * kDriftCut;
        throttleMemory = kDriftCut;
    }

    // Braking on a latched request, unless the car is already slow.
    if (brakeRequest && speed > kMinBrakingSpeed) {
        *brakes = 1;
        brakeNow = true;
        throttleMemory = kThrottleAfterBraking;
    }

    // Braking, or too fast near the waypoint: next to no torque.
    if (brakeNow) torque = kBrakingTorque;

    // Finish straight: the current waypoint is back at the start.
    if (distance(current, startPoint) < kFinishRadius) {
        *brakes = 0;
        torque = 1;
    }

    driftReference = relBearing;

    // Blocked: full torque; a brake set above stays.
    if (context.bIsBlocked != 0) torque = 1;

    *torqueOut = torque;
    *steerOut = steer;

    // Telemetry logs, when they are on.
    if (waypointChanged)
        ferrow::logs::segment_row(stepCount, pos.x, pos.y, speed, maxSpeed, turnAngle, arc, parcours, waypointGap);
    ferrow::logs::driving_row(pos.x, pos.y, relBearing, speed, torque, steer, waypointDistance, dBreak, *brakes);
    ferrow::logs::flush();
}

}  // namespace

// ---- Exports ----------------------------------------------------------------

KARVONA_C_BEGIN

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "Pellimar"; }

KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* params) {
    params->torqueBalance = 0.5f;
    params->brakeBalance = 0.5f;
    return params;
}

// Clears the race flags only: the stored position, knownStart and the built-up
// throttle carry over into the next race.
KARVONA_EXPORT void KARVONA_CALL Reset(void) {
    started = false;
    brakeRequest = false;
}

KARVONA_EXPORT void KARVONA_CALL Init(void) {
    Reset();
    ferrow::logs::write_headers();
    lastPosition = {0, 0};
    stepCount = 0;
    started = false;
}

KARVONA_EXPORT void KARVONA_CALL Progress(float timeDelta, float /*timeNew*/, VEHICLE_CONTEXT* context, float* torque,
                                          float* steer, float* brakes) {
    step(timeDelta, *context, torque, steer, brakes);
}

KARVONA_EXPORT void KARVONA_CALL Cleanup(void) { ferrow::logs::close(); }

KARVONA_C_END

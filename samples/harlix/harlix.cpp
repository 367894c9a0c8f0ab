// harlix: steers along the arc that leaves the car tangent to its heading and
// passes through the current waypoint, drives to a grip-based target speed,
// shifts the waypoint sideways near tricky corners, backs off when the car
// skids, and prints a trace of every step on standard output.
//
// Internally all angles are radians. Arithmetic is single precision: float
// constants, and every library call (square root, trigonometry) evaluated in
// double precision and rounded to float before the next operation. The state
// lives from load to unload: neither Init nor Reset clears it.

#include <cmath>
#include <cstdio>
#include <limits>

#include "geometry.h"
#include "karvona/controller.h"
#include "karvona/samples/text_format.h"

// printf's text, formatted faster; the stream, and so each flush, is stdout's.
using karvona::samples::print;

namespace {

using namespace harlix;

// ---- Constants --------------------------------------------------------------

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the law divides by zero radii and speeds and relies on IEEE infinities");

// Straight-line radius used for the arc after the last waypoint.
constexpr float kStraightRadius = 9999999.0f;

// Start marker: a current waypoint whose x truncates to this value.
constexpr float kStartMarkerX = -40.0f;

// Skid measure.
constexpr float kSkiddingAngle = radian(5);
constexpr float kSkiddingSpeed = 10.0f;

// Waypoint shift.
constexpr float kShiftDistance = 30.0f;
constexpr float kShiftFadeDistance = 80.0f;
constexpr float kShiftMaxCap = 5.0f;

// Steering.
constexpr float kArcLookAhead = 5.0f;  // atan(5 / radius)
constexpr float kFullSteerDegrees = 40.0f;
constexpr float kMidGainDistance = 60.0f;
constexpr float kFarGainDistance = 120.0f;

// Target speed.
constexpr float kFarNextDistance = 60.0f;
constexpr float kVeryFarNextDistance = 75.0f;
constexpr float kSharpNextTurn = radian(25);
constexpr float kVerySharpNextTurn = radian(50);
constexpr float kNextReaction = 30.0f;

// Big turn.
constexpr float kBigTurnAngle = radian(40);
constexpr float kBigTurnMinDistance = 10.0f;

// Torque.
constexpr float kTorqueGain = 0.15f;
constexpr float kAccelerationBoost = 1.4f;
constexpr float kSquealGrip = 0.17f;
constexpr float kSquealSpeed = 10.0f;

// Skid response.
constexpr float kSkidResponseSpeed = 3.0f;
constexpr float kSkid2Angle = radian(15);
constexpr float kSkid1Angle = radian(10);
constexpr float kSkid0Angle = radian(5);

// Arrival.
constexpr float kArrivalDistance = 8.0f;
constexpr float kArrivalTorque = 0.3f;

// Grip coefficient of the speed laws: speed = sqrt(friction * radius).
constexpr float friction = 14.0f;

// ---- State: module-level, from load to unload -------------------------------

float prev_x = 0, prev_y = 0;    // the car at the previous step; (0, 0) = none yet
float prev_x0 = 0, prev_y0 = 0;  // the host's waypoint 0 at its last change
int w_idx = 0;                   // waypoint changes since the start marker

// ---- Helpers ----------------------------------------------------------------

// Adds full turns until the angle is no longer negative. Headings reach here
// within -pi..pi, so this is one addition at most; a value far outside any
// heading (or not finite) is left as it is instead of being looped over forever.
float to_positive_turn(float r) {
    if (!(r >= -8 * kPi)) return r;
    while (r < 0) r = r + 2 * kPi;
    return r;
}

// Whether the coordinate truncates toward zero to the whole number `whole`
// (compared as floats, so that no value converts out of an integer's range).
bool truncates_to(float v, float whole) { return std::trunc(v) == whole; }

// ---- One Progress step ------------------------------------------------------

void step(float timeDelta, float timeNew, const VEHICLE_CONTEXT& context, float* torque, float* steer, float* brakes) {
    const float x = context.x;
    const float y = context.y;
    const WAYPOINT* wp = context.waypoints;

    // Position and speed. No previous position yet, or no time elapsed:
    // no speed is measured.
    float heading_rad = norm_rad(radian(context.heading));
    float speed = 0;
    if ((prev_x != 0 || prev_y != 0) && timeDelta > 0) speed = get_dist(x, y, prev_x, prev_y) / timeDelta;
    print(" - x:%8f  y:%8f  s:%8f  t:%8f\n", x, y, speed, timeNew);

    // Skid measure: direction of motion against the heading.
    const float course = norm_rad(get_course(x, y, prev_x, prev_y));
    const float skid = diff_rad(heading_rad, course);
    if (skid > kSkiddingAngle && speed > kSkiddingSpeed)
        print(" - course %f  %f   SKIDDING!!!\n", degree(heading_rad), degree(course));
    else print(" - course %f  %f\n", degree(heading_rad), degree(course));

    // Current waypoint.
    float target_x = wp[0].x;
    float target_y = wp[0].y;
    float course_wp = norm_rad(get_course(target_x, target_y, x, y));
    float dist_wp = get_dist(target_x, target_y, x, y);

    // Next arc: from the waypoint on toward waypoint 1.
    float course_next;
    float radius_next;
    float dist_next;
    if (context.nWpCount <= 1) {
        course_next = 2 * course_wp - heading_rad;
        radius_next = kStraightRadius;
        dist_next = 0;
    } else {
        course_next = norm_rad(get_course(wp[1].x, wp[1].y, wp[0].x, wp[0].y));
        radius_next = get_radius(target_x, target_y, x, y, 2 * course_wp - heading_rad, course_next);
        dist_next = get_dist(wp[1].x, wp[1].y, wp[0].x, wp[0].y);

        // Waypoint shift, close to a waypoint with two more after it.
        if (context.nWpCount > 2 && dist_wp < kShiftDistance) {
            const float course_after = norm_rad(get_course(wp[2].x, wp[2].y, wp[1].x, wp[1].y));
            print("cc:%f    cc:%f \n", norm_rad(course - course_wp), norm_rad(course_next - course_wp));

            // Turns at waypoints 0 and 1 go opposite ways, or the car already
            // points to the side the next leg turns to.
            const bool zigzag = norm_rad(course_wp - course_next) * norm_rad(course_next - course_after) < 0;
            const bool leaning = norm_rad(course_next - course_wp) * norm_rad(heading_rad - course_wp) > 0;
            if (zigzag || leaning) {
                const float course_to_next = get_course(wp[1].x, wp[1].y, x, y);
                float shift = dist_wp * static_cast<float>(std::sin(double{diff_rad(course_to_next, course_wp)}));
                float cap = dist_wp < kShiftFadeDistance ? (1 - dist_wp / kShiftFadeDistance) * 10 : 0.0f;
                if (cap > kShiftMaxCap) cap = kShiftMaxCap;
                if (shift > cap) shift = cap;

                heading_rad = to_positive_turn(heading_rad);
                course_next = to_positive_turn(course_next);

                float bisector = (norm_rad(course_wp + kPi) + course_next) / 2;
                if (diff_rad(bisector, course_next) > kPi / 2) bisector = bisector + kPi;
                print("c:%f c1:%f b:%f  x0:%f  y0:%f\n", degree(course), degree(course_next), degree(bisector),
                      target_x, target_y);

                target_x = target_x + static_cast<float>(std::cos(double{bisector})) * shift;
                target_y = target_y + static_cast<float>(std::sin(double{bisector})) * shift;
                print("MODIF WP  x0:%f  y0:%f    op:%f  op2:%f\n", target_x, target_y, shift, cap);

                course_wp = get_course(target_x, target_y, x, y);
                dist_wp = get_dist(target_x, target_y, x, y);
            }
        }
    }

    // Current arc, from the car tangent to its heading through the target.
    const float radius = get_radius(target_x, target_y, x, y, heading_rad, course_wp);

    // Waypoint change: both coordinates of the host's waypoint 0 differ.
    if (wp[0].x != prev_x0 && wp[0].y != prev_y0) {
        if (truncates_to(wp[0].x, kStartMarkerX)) {
            print(" ****************************************************************************\n");
            w_idx = 0;
        }
        print(" *************** waypoint * %f %f *** %f ********** %d \n", target_x, target_y, course_wp, w_idx);
        prev_x0 = wp[0].x;
        prev_y0 = wp[0].y;
        ++w_idx;
    }

    // Steering by the arc, stronger far from the waypoint; not limited to +-1.
    float steer_gain = 1;
    if (dist_wp > kMidGainDistance) steer_gain = 1.5f;
    if (dist_wp > kFarGainDistance) steer_gain = 3;
    *steer = degree(static_cast<float>(std::atan(double{kArcLookAhead / radius}))) / kFullSteerDegrees * steer_gain;

    // Target speed: the grip speed of this arc, or the reduced one of the
    // next arc once the car is too fast to slow down for it in time.
    const float speed_arc = static_cast<float>(std::sqrt(double{friction * std::fabs(radius)}));
    float speed_next = static_cast<float>(std::sqrt(double{friction * std::fabs(radius_next)})) * 1.5f;
    if (dist_next > kFarNextDistance) speed_next = speed_next * 0.7f;
    if (dist_next > kVeryFarNextDistance) speed_next = speed_next * 0.7f;
    const float next_turn = diff_rad(course_next, course_wp);
    if (next_turn > kSharpNextTurn) speed_next = speed_next * 0.5f;
    if (next_turn > kVerySharpNextTurn) speed_next = speed_next * 0.3f;
    // At speed 0 the reaction time dist_wp / speed is infinite: the arc speed holds.
    float speed_target = speed_arc;
    if (speed > 0 && speed > speed_next + (dist_wp / speed) * kNextReaction) speed_target = speed_next;

    // Big turn: a waypoint far off the heading.
    if (diff_rad(heading_rad, course_wp) > kBigTurnAngle && dist_wp > kBigTurnMinDistance) {
        const float tan_big_turn = static_cast<float>(std::tan(double{kBigTurnAngle}));
        speed_target = static_cast<float>(std::sqrt(double{friction * 5 / tan_big_turn})) * 1.2f;
        const float slowed = 0.9f * speed;
        const float magnitude =
            degree(static_cast<float>(std::atan(double{friction * 5 / (slowed * slowed)}))) / kFullSteerDegrees;
        *steer = *steer > 0 ? magnitude : -magnitude;
        print("BIG TURN \n");
    }

    // Torque toward the target speed, a little more when accelerating.
    *torque = (speed_target - speed) * kTorqueGain;
    if (speed_target > speed) *torque = *torque * kAccelerationBoost;

    // Squeal limit: less torque the harder the car steers.
    if (*torque > kSquealGrip / std::fabs(*steer) && speed > kSquealSpeed) {
        *torque = kSquealGrip / std::fabs(*steer);
        print("CRISSEMENT\n");
    }

    // Limits; a torque below -1 turns into braking.
    if (*torque > 1) *torque = 1;
    if (*torque < 0) {
        *brakes = -0.5f - 0.5f * *torque;
        *torque = 0;
    }
    if (*brakes > 1) *brakes = 1;
    if (*brakes < 0) *brakes = 0;

    // Skid response, first match.
    if (speed > kSkidResponseSpeed) {
        if (skid > kSkid2Angle) {
            *steer = 0;
            *torque = 0;
            print("SKID 2\n");
        } else if (skid > kSkid1Angle) {
            *torque = *torque / 2;
            print("SKID 1\n");
        } else if (skid > kSkid0Angle) {
            *torque = *torque / 1.5f;
            print("SKID 0\n");
        }
    }

    // Arrival: a last push through the waypoint, half the braking.
    if (dist_wp < kArrivalDistance) {
        *torque = *torque + kArrivalTorque;
        *brakes = *brakes * 0.5f;
    }

    // Trace of the decision.
    print("st:%f   tq:%f   br:%f\n", *steer, *torque, *brakes);
    print("dist:%f\n", dist_wp);
    std::fflush(stdout);

    // The position for the next step's speed.
    prev_x = x;
    prev_y = y;
}

}  // namespace

// ---- Exports ----------------------------------------------------------------

KARVONA_C_BEGIN

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "The Veldrake of Harlix's bagnole!"; }

KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* params) {
    params->torqueBalance = 0.4f;
    params->brakeBalance = 0.4f;
    return params;
}

KARVONA_EXPORT void KARVONA_CALL Reset(void) {
    for (int i = 0; i < 3; ++i) print("******************* RESET ******************************************\n");
    std::fflush(stdout);
}

KARVONA_EXPORT void KARVONA_CALL Init(void) { Reset(); }

KARVONA_EXPORT void KARVONA_CALL Cleanup(void) {}

KARVONA_EXPORT void KARVONA_CALL Progress(float timeDelta, float timeNew, VEHICLE_CONTEXT* context, float* torque,
                                          float* steer, float* brakes) {
    step(timeDelta, timeNew, *context, torque, steer, brakes);
}

KARVONA_C_END

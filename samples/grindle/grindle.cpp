// grindle: drives by a target speed taken from the coming segment and turn,
// a speed predicted at the end of a short horizon, and a braking-distance
// test. Steering follows the bearing of the current waypoint, weakened at
// high speed.
//
// Every quantity lives in an exported module-level float; arithmetic runs in
// double precision and is rounded to float where a variable is stored.
#include "grindle.h"

#include <climits>
#include <cmath>

#include "karvona/controller.h"

namespace {

// ---- Constants --------------------------------------------------------------

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// Prediction horizon, as a multiple of the time step, and the acceleration
// assumed over it.
constexpr double kHorizonSteps = 3.5;
constexpr double kAcceleration = 21.5;
// Deceleration model: time = speed drop / 69, distance = 34 t^2 + v t.
constexpr double kDecelerationRate = 69.0;
constexpr double kDecelerationSquareTerm = 34.0;
// Distance kept in hand before the waypoint.
constexpr double kWaypointMargin = 6.0;

// A turn below this many degrees counts as straight (target speed, Couple).
constexpr float kStraightAngle = 10.0f;
// Segments longer than this give a target speed from the turn alone.
constexpr double kLongSegment = 45.0;

constexpr double kSteeringSpeed = 100.0;  // above it the steering factor drops below 1
constexpr double kSteeringDivisor = 40.0;
constexpr double kTurningTorqueNumerator = 490.0;
constexpr float kTurningTorqueFloor = 0.44f;

}  // namespace

// ---- State: module-level and exported, all zero at load ---------------------

KARVONA_C_BEGIN
KARVONA_EXPORT float wp_x;
KARVONA_EXPORT float wp_y;
KARVONA_EXPORT float wp_heading_deg;
KARVONA_EXPORT float wp_azimuth;
KARVONA_EXPORT float last_x;
KARVONA_EXPORT float last_y;
KARVONA_EXPORT unsigned char race_started;
KARVONA_EXPORT int sample_nbr;
KARVONA_EXPORT float wp_dist;
KARVONA_EXPORT float vitesse_cible;
KARVONA_EXPORT float vitesse_actuelle;
KARVONA_EXPORT float vitesse_future;
KARVONA_EXPORT float d_decel_correction;
KARVONA_EXPORT float t_decel;
KARVONA_EXPORT float dist_2p;
KARVONA_EXPORT float d_decel;
KARVONA_EXPORT float angle_virage;
KARVONA_EXPORT float correction_braquage;
KARVONA_EXPORT float last_wp_x;
KARVONA_EXPORT float last_wp_y;
KARVONA_EXPORT int wp_nbr;
KARVONA_EXPORT float trace_debug[GRINDLE_TRACE_ROWS][GRINDLE_TRACE_COLUMNS];
KARVONA_C_END

namespace {

// ---- Helpers ----------------------------------------------------------------

double distance(double ax, double ay, double bx, double by) {
    const double dx = bx - ax;
    const double dy = by - ay;
    return std::sqrt(dx * dx + dy * dy);
}

// Folded once into -180..180.
double fold(double degrees) {
    if (degrees < -180.0) return degrees + 360.0;
    if (degrees > 180.0) return degrees - 360.0;
    return degrees;
}

float clamp_unit(float value) {
    if (value > 1.0f) return 1.0f;
    if (value < -1.0f) return -1.0f;
    return value;
}

// Counters keep counting but stop at the largest int instead of wrapping.
void count_up(int& counter) {
    if (counter < INT_MAX) ++counter;
}

}  // namespace

// ---- The step, in its exported pieces ---------------------------------------

KARVONA_EXPORT void KARVONA_CALL Init_calcul(VEHICLE_CONTEXT* ctx, float dt) {
    // Entry 1 is read whatever nWpCount says; the host keeps it readable.
    const WAYPOINT& wp0 = ctx->waypoints[0];
    const WAYPOINT& wp1 = ctx->waypoints[1];

    wp_x = wp0.x;
    wp_y = wp0.y;

    vitesse_actuelle = race_started == 1 ? static_cast<float>(distance(last_x, last_y, ctx->x, ctx->y) / dt) : 0.0f;

    dist_2p = static_cast<float>(distance(wp0.x, wp0.y, wp1.x, wp1.y));
    angle_virage = static_cast<float>(
        fold(std::atan2(double(wp1.y) - wp0.y, double(wp1.x) - wp0.x) * kDegreesPerRadian - ctx->heading));

    Vitesse_cible();

    const double horizon = dt * kHorizonSteps;
    vitesse_future = static_cast<float>(vitesse_actuelle + horizon * kAcceleration);

    t_decel = vitesse_future > vitesse_cible
                  ? static_cast<float>((double(vitesse_future) - vitesse_cible) / kDecelerationRate)
                  : 0.0f;
    d_decel =
        static_cast<float>(double(t_decel) * kDecelerationSquareTerm * t_decel + double(t_decel) * vitesse_actuelle);
    d_decel_correction = static_cast<float>(horizon * (kAcceleration / 2.0) * horizon + horizon * vitesse_actuelle);

    wp_dist = static_cast<float>(distance(ctx->x, ctx->y, wp_x, wp_y) - d_decel_correction - kWaypointMargin);
}

KARVONA_EXPORT void KARVONA_CALL Vitesse_cible() {
    const double a = std::fabs(angle_virage);
    const double rest = 180.0 - a;
    if (a < kStraightAngle) vitesse_cible = static_cast<float>(double(dist_2p) * 75.0 / 100.0);
    else if (dist_2p > kLongSegment) vitesse_cible = static_cast<float>(rest * 11.0 * rest / 10000.0);
    else vitesse_cible = static_cast<float>(double(dist_2p) * 29.0 * rest * rest / 1000000.0);
}

KARVONA_EXPORT void KARVONA_CALL Direction(VEHICLE_CONTEXT* ctx, float* steer) {
    // No special case for a vertical line of sight: atan2 handles it.
    wp_heading_deg = static_cast<float>(std::atan2(double(wp_y) - ctx->y, double(wp_x) - ctx->x) * kDegreesPerRadian);
    wp_azimuth = static_cast<float>(fold(double(wp_heading_deg) - ctx->heading));

    // A speed of 0 gives an infinite quotient, and so a factor of 1.
    const double factor = kSteeringSpeed / vitesse_actuelle;
    correction_braquage = factor > 1.0 ? 1.0f : static_cast<float>(factor);

    *steer = static_cast<float>(double(correction_braquage) * wp_azimuth / kSteeringDivisor);
}

KARVONA_EXPORT void KARVONA_CALL Couple(VEHICLE_CONTEXT* ctx, float* torque, float* brakes, float* steer) {
    const int remaining = ctx->nWpCount;
    const bool room_to_stop = wp_dist > d_decel || d_decel == 0.0f;

    if (std::fabs(wp_azimuth) < kStraightAngle) {
        // Last waypoint, or a straight run into the last one: full drive, brakes left alone.
        if (remaining == 1 || (std::fabs(angle_virage) < kStraightAngle && remaining == 2)) {
            *torque = 1.0f;
            return;
        }
        if (room_to_stop) {
            *torque = 1.0f;
            *brakes = 0.0f;
        } else {
            *brakes = 1.0f;
            *torque = 0.0f;
        }
        return;
    }

    // Turning: drive inversely to steering effort and speed; at speed 0 the
    // quotient is infinite and Ecretage brings it to 1.
    *torque = static_cast<float>(kTurningTorqueNumerator / (std::fabs(double(*steer)) * vitesse_actuelle * 100.0));
    if (room_to_stop || remaining == 1) {
        if (*torque < kTurningTorqueFloor) *torque = kTurningTorqueFloor;
    } else {
        *brakes = 1.0f;
        *torque = 0.0f;
    }
}

KARVONA_EXPORT void KARVONA_CALL Ecretage(float* torque, float* steer) {
    *steer = clamp_unit(*steer);
    *torque = clamp_unit(*torque);
}

// ---- Sample recorder (exported; the host never calls it) --------------------

KARVONA_EXPORT void KARVONA_CALL Debug(VEHICLE_CONTEXT* ctx, float* a, float* b, float* c) {
    if (race_started == 1 && (last_wp_x != wp_x || last_wp_y != wp_y)) count_up(wp_nbr);

    // sample_nbr is exported and writable from outside: only an index inside
    // the table selects a row.
    if (sample_nbr >= 0 && sample_nbr < GRINDLE_TRACE_ROWS) {
        float* row = trace_debug[sample_nbr];
        row[0] = static_cast<float>(wp_nbr);
        row[1] = vitesse_actuelle;
        row[2] = vitesse_cible;
        row[3] = dist_2p;
        row[4] = wp_azimuth;
        row[5] = angle_virage;
        row[6] = d_decel;
        row[7] = wp_dist;
        row[8] = *a;
        row[9] = *b;
        row[10] = t_decel;
        row[11] = vitesse_future;
        row[12] = d_decel_correction;
        row[13] = *c;
        row[14] = ctx->heading;
        row[15] = correction_braquage;
    }

    last_wp_x = wp_x;
    last_wp_y = wp_y;
    count_up(sample_nbr);
}

// ---- One Progress step ------------------------------------------------------

namespace {

void step(float timeDelta, VEHICLE_CONTEXT* context, float* torque, float* steer, float* brakes) {
    Init_calcul(context, timeDelta);
    Direction(context, steer);
    Couple(context, torque, brakes, steer);
    Ecretage(torque, steer);
    race_started = 1;
    last_x = context->x;
    last_y = context->y;
}

}  // namespace

// ---- Exports ----------------------------------------------------------------

KARVONA_C_BEGIN

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "grindle 3.0"; }

KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* params) {
    params->torqueBalance = 0.6f;
    params->brakeBalance = 0.4f;
    return params;
}

KARVONA_EXPORT void KARVONA_CALL Init(void) {
    race_started = 0;
    Reset();
}

KARVONA_EXPORT void KARVONA_CALL Reset(void) {
    for (auto& row : trace_debug)
        for (float& value : row) value = 0.0f;
    race_started = 0;
    sample_nbr = 0;
    wp_nbr = 0;
}

KARVONA_EXPORT void KARVONA_CALL Progress(float timeDelta, float /*timeNew*/, VEHICLE_CONTEXT* context, float* torque,
                                          float* steer, float* brakes) {
    step(timeDelta, context, torque, steer, brakes);
}

KARVONA_EXPORT void KARVONA_CALL Cleanup(void) {}

KARVONA_C_END

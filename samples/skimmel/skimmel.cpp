// skimmel: recognises which of its two known tracks it races on from
// waypoints 1 to 3, then drives by a table of distance and speed thresholds
// of that track, steers by the bearing of the current waypoint and applies
// fixed brake or release actions at named waypoints of the track.
//
// Angles are degrees, values single precision. A waypoint or position is
// identified by its coordinates truncated toward zero to whole numbers.

#include <cmath>
#include <cstdio>

#include "karvona/controller.h"
#include "karvona/samples/text_format.h"

// printf's text, formatted faster; the stream, and so each flush, is stdout's.
using karvona::samples::print;

namespace {

// ---- Constants --------------------------------------------------------------

constexpr double kPi = 3.141592653589793;
constexpr int kUnknownTrack = 3;

// ---- State: module-level ----------------------------------------------------

float old_posx = 0;
float old_posy = 0;
int num_track = 0;

// Distance thresholds of the last recognised track; Reset keeps them.
float valeur_pres = 6;
float valeur_moyen = 15;
float valeur_loin = 24;
float valeur_top_loin = 34;

// ---- Helpers ----------------------------------------------------------------

// |v|, written so that 0 comes back as -0.
float Absolue(float v) { return v > 0 ? v : -v; }

// Whether the point truncates toward zero to (wx, wy). The comparison stays in
// floating point, so no coordinate converts out of an integer's range.
bool is_at(const WAYPOINT& p, float wx, float wy) { return std::trunc(p.x) == wx && std::trunc(p.y) == wy; }

// Bearing of the point seen from the car, relative to the heading, folded
// once into -180..180. A nearly vertical line of sight is exactly +-90.
float relative_bearing(const VEHICLE_CONTEXT& car, const WAYPOINT& p) {
    const float dx = p.x - car.x;
    const float dy = p.y - car.y;
    float bearing;
    if (Absolue(dx) > 0.0001) bearing = static_cast<float>(std::atan2(double{dy}, double{dx}) * 180 / kPi);
    else bearing = p.y > car.y ? 90.0f : -90.0f;
    float rel = bearing - car.heading;
    if (rel < -180) rel += 360;
    else if (rel > 180) rel -= 360;
    return rel;
}

float distance(const VEHICLE_CONTEXT& car, const WAYPOINT& p) {
    const float dx = p.x - car.x;
    const float dy = p.y - car.y;
    return static_cast<float>(std::sqrt(double{dx * dx + dy * dy}));
}

// ---- Track recognition ------------------------------------------------------

struct Track {
    int number;
    float fingerprint[3][2];  // waypoints 1 to 3, truncated
    float pres, moyen, loin, top_loin;
};

constexpr Track kTracks[] = {
    {1, {{-14, -214}, {-9, -159}, {-16, -113}}, 6, 15, 24, 34},
    {2, {{207, -20}, {193, -57}, {138, -95}}, 7, 17, 26, 34},
};

void recognise_track(const WAYPOINT* wp) {
    for (int i = 0; i < 4; ++i) print("%.3f / %.3f\n", wp[i].x, wp[i].y);
    for (const Track& track : kTracks) {
        bool match = true;
        for (int i = 0; i < 3; ++i) match = match && is_at(wp[i + 1], track.fingerprint[i][0], track.fingerprint[i][1]);
        if (!match) continue;
        num_track = track.number;
        valeur_pres = track.pres;
        valeur_moyen = track.moyen;
        valeur_loin = track.loin;
        valeur_top_loin = track.top_loin;
        return;
    }
}

// ---- Named waypoints --------------------------------------------------------

// Track 2: the first row whose waypoint is waypoint 0 applies when the car is
// closer than the row's distance and faster than its speed; a row without a
// threshold applies unconditionally.
struct NamedWaypoint {
    float x, y;
    const float* threshold;  // the distance condition is threshold + margin; null: no conditions
    float margin;
    float min_speed;
    float brakes, torque;
};

const NamedWaypoint kTrack2Waypoints[] = {
    {-158, -102, nullptr, 0, 0, 0.0f, 0.7f},           {155, 17, &valeur_moyen, 3, 9, 1.0f, 0.3f},
    {207, -20, &valeur_loin, 3, 9, 1.0f, 0.4f},        {425, -10, &valeur_loin, 10, 22, 1.0f, 0.25f},
    {-240, 290, &valeur_top_loin, 10, 22, 1.0f, 0.5f}, {0, -6, &valeur_loin, 6, 9, 1.0f, 0.4f},
    {-180, 65, &valeur_top_loin, 0, 9, 1.0f, 0.35f},
};

// ---- One Progress step ------------------------------------------------------

void step(float timeDelta, const VEHICLE_CONTEXT& car, float* torque, float* steer, float* brakes) {
    const WAYPOINT* wp = car.waypoints;

    // Speed, once a previous position is known (none yet: standing still).
    float speed = 0;
    if (old_posx != 0 && old_posy != 0) {
        const float dx = car.x - old_posx;
        const float dy = car.y - old_posy;
        speed = static_cast<float>(std::sqrt(double{dx * dx + dy * dy}) / timeDelta);
    }

    // Track recognition, until one of the fingerprints matches.
    if (num_track == kUnknownTrack) recognise_track(wp);

    // The track, printed on every step.
    print("track: %d\n", num_track);
    std::fflush(stdout);

    // Waypoints 0 and 1 seen from the car. Without a waypoint 1 there is
    // no turn to come: its bearing counts as straight ahead.
    const float dist_wp0 = distance(car, wp[0]);
    const float rel_bearing_wp0 = relative_bearing(car, wp[0]);
    const float rel_bearing_wp1 = car.nWpCount >= 2 ? relative_bearing(car, wp[1]) : 0.0f;

    // Steering by the bearing of waypoint 0.
    const float side = rel_bearing_wp0 >= 0 ? 1.0f : -1.0f;
    const float off = Absolue(rel_bearing_wp0);
    if (off > 170) *steer = 1.0f;
    else if (off > 45) *steer = side;
    else if (off > 30) *steer = side / 2;
    else *steer = rel_bearing_wp0 / 45;

    // Torque and brake level by distance; brake for a turn at waypoint 1
    // when arriving fast.
    const bool turn_next = Absolue(rel_bearing_wp1) > 4;
    int brake_level = 0;
    if (dist_wp0 < valeur_pres) {
        if (speed > 9) {
            *torque = 0.18f;
            if (turn_next) brake_level = 1;
        } else {
            *torque = 0.45f;
        }
    } else if (dist_wp0 < valeur_moyen) {
        if (speed > 22) {
            *torque = 0.45f;
            if (turn_next) brake_level = 2;
        } else {
            *torque = 0.8f;
        }
    } else if (dist_wp0 < valeur_loin) {
        if (speed > 32) {
            *torque = 0.8f;
            if (turn_next) brake_level = 3;
        } else {
            *torque = 1.0f;
        }
    } else {
        *torque = 1.0f;
    }

    // A brake level brakes fully and keeps a little torque.
    if (brake_level > 0) {
        *brakes = 1.0f;
        *torque = static_cast<float>(brake_level * 0.1);
    }

    // Named waypoints of the recognised track.
    if (num_track == 1) {
        if (is_at(wp[1], -50, 208)) {
            *brakes = 0;
            *torque = 0.5f;
        }
        if (is_at(wp[0], -50, 208) && dist_wp0 < valeur_top_loin + 22 && speed > 22) {
            *brakes = 1.0f;
            *torque = static_cast<float>(*torque * 0.25);
        }
    } else if (num_track == 2) {
        for (const NamedWaypoint& named : kTrack2Waypoints) {
            if (!is_at(wp[0], named.x, named.y)) continue;
            if (named.threshold == nullptr || (dist_wp0 < *named.threshold + named.margin && speed > named.min_speed)) {
                *brakes = named.brakes;
                *torque = named.torque;
            }
            break;
        }
    }

    // Steering load: hard steering at speed brakes, or cuts the torque.
    if (Absolue(*steer) > 0.45 && speed > 9) *brakes = 1.0f;
    else if (Absolue(*steer) > 0.25 && speed > 22) *torque = static_cast<float>(*torque * 0.75);

    // Limits: torque 0..1, steering -1..1.
    if (*torque < 0) *torque = 0;
    if (*torque > 1) *torque = 1;
    if (*steer < -1) *steer = -1;
    if (*steer > 1) *steer = 1;

    // The position for the next step's speed.
    old_posx = car.x;
    old_posy = car.y;
}

}  // namespace

// ---- Exports ----------------------------------------------------------------

KARVONA_C_BEGIN

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "Skimmel 2.1"; }

KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* params) {
    params->torqueBalance = 0.5f;
    params->brakeBalance = 0.5f;
    return params;
}

KARVONA_EXPORT void KARVONA_CALL Reset(void) {
    old_posx = 0;
    old_posy = 0;
    num_track = kUnknownTrack;
    print(" ----- RESET ----- \n");
    std::fflush(stdout);
}

KARVONA_EXPORT void KARVONA_CALL Init(void) {
    print("Init\n");
    Reset();
}

KARVONA_EXPORT void KARVONA_CALL Cleanup(void) {}

KARVONA_EXPORT void KARVONA_CALL Progress(float timeDelta, float /*timeNew*/, VEHICLE_CONTEXT* context, float* torque,
                                          float* steer, float* brakes) {
    step(timeDelta, *context, torque, steer, brakes);
}

KARVONA_C_END

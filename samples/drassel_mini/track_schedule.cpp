/*
 * Turns a waypoint into a list of distance bands, and a distance into one of them, from constant
 * tables. The caller passes the waypoint's truncated coordinates to scheduleFor(), then hands the
 * resulting schedule and the squared distance to bandAt(). Both searches take the first match, so
 * the order of the bands decides the result.
 */
#include "track_schedule.h"

namespace drassel_mini {
namespace {

// Without `below` this is the closing band, for whatever distance the bands before it leave over.
constexpr Band torque(float value, float below = kOtherwise) { return {below, BandAction::Torque, value}; }
// The 0.0f is never applied: step() does not read the torque of a Brake band.
constexpr Band brake(float below) { return {below, BandAction::Brake, 0.0f}; }
constexpr Band torqueAndBrake(float value, float below) { return {below, BandAction::TorqueAndBrake, value}; }

struct KnownWaypoint {
    float x;  // whole-number key of the waypoint
    float y;
    Schedule schedule;
};

// Read each schedule from the nearest band outward: {brake(20), torque(0.05f, 2600), torque(1)}
// brakes while distanceSq < 20, drives at 0.05 below 2600 and at 1 from there on.
constexpr KnownWaypoint kTrackSchedule[] = {
    {-374, -118, {{torque(0.3f)}}},
    {-365, -60, {{torque(1)}}},
    {-362, -170, {{torque(0.05f)}}},
    {-339, 42, {{torque(1, 18000), torque(0.7f)}}},
    {-299, 174, {{torque(1, 1000), torque(0.7f)}}},
    {-259, 297, {{torqueAndBrake(0.1f, 10), torque(0.1f)}}},
    {-240, 290, {{torque(0.2f)}}},
    {-226, -126, {{torque(1)}}},
    {-218, -210, {{brake(20), torque(0.05f, 2600), torque(1)}}},
    {-214, 102, {{torque(0.2f)}}},
    {-182, -118, {{torque(0.3f)}}},
    {-179, 256, {{brake(1), torque(0.05f, 200), torque(0.1f, 700), torque(0.5f, 1200), torque(1)}}},
    {-171, -235, {{torque(0.5f)}}},
    {-169, 38, {{torque(0.4f)}}},
    {-150, -64, {{torque(0.7f)}}},
    {-131, -40, {{torque(0.4f)}}},
    {-71, -235, {{torque(0.05f, 600), torque(1)}}},
    {-63, 187, {{torque(0.2f)}}},
    {-50, 208, {{brake(20), torque(0.05f, 2700), torque(1)}}},
    {-18, 80, {{torque(1)}}},
    {-9, -159, {{torque(0.3f, 300), torque(0.8f, 2000), torque(0.4f)}}},
    {-2, -78, {{torque(0.3f, 200), torque(0.7f, 1000), torque(0.4f)}}},
    {0, -6, {{brake(60), torque(0.05f, 700), torque(0.2f, 1200), torque(0.8f)}}},
    {0, 74, {{torque(1)}}},
    {2, -237, {{torque(0.9f, 2600), torque(0.7f, 3000), torque(0.3f)}}},
    {13, 8, {{torque(0.1f)}}},
    {25, 277, {{torque(0.1f)}}},
    {54, 169, {{torque(1)}}},
    {75, -263, {{torque(1)}}},
    {86, -181, {{torque(1)}}},
    {101, -128, {{torque(0.3f, 100), torque(0.7f, 1800), torque(0.4f)}}},
    {126, 226, {{torque(1)}}},
    {138, -95, {{brake(10), torque(0.1f, 700), torque(0.7f, 1200), torque(1, 3500), torque(0.3f)}}},
    {193, -57, {{torque(0.3f, 300), torque(0.7f, 1200), torque(0.4f)}}},
    {207, -20, {{brake(10), torque(0.05f, 700), torque(0.15f, 1600), torque(0.8f)}}},
    {211, -170, {{torque(1)}}},
    {217, 53, {{torque(0.4f)}}},
    {221, -165, {{torque(0.05f, 400), torque(0.8f)}}},
    {404, -31, {{brake(50), torque(0.05f, 200), torque(0.1f, 700), torque(0.3f, 2000), torque(0.6f, 4000), torque(1)}}},
    {421, 8, {{torque(0.6f)}}},
    {425, -10, {{torqueAndBrake(0.05f, 70), torque(0.05f)}}},
};

constexpr Schedule kGeneralSchedule = {
    {brake(10), torque(0.1f, 200), torque(0.2f, 700), torque(0.7f, 1200), torque(0.9f)}};

// One kOtherwise band is enough, since bandAt() goes no further than that; whether the limits
// before it ascend is not tested.
constexpr bool isClosed(const Schedule& schedule) {
    for (const Band& band : schedule.bands)
        if (band.below == kOtherwise) return true;
    return false;
}

constexpr bool allClosed() {
    for (const KnownWaypoint& known : kTrackSchedule)
        if (!isClosed(known.schedule)) return false;
    return isClosed(kGeneralSchedule);
}
static_assert(allClosed(), "every schedule ends with a band that applies otherwise");

}  // namespace

// Exact comparison works because the caller truncates toward zero: (0.7, -6.9) becomes (0, -6) and
// finds its row. A not-a-number key equals nothing and gets the general schedule.
const Schedule& scheduleFor(float keyX, float keyY) {
    for (const KnownWaypoint& known : kTrackSchedule)
        if (known.x == keyX && known.y == keyY) return known.schedule;
    return kGeneralSchedule;
}

// Limits are exclusive: in the general schedule a distanceSq of 200 fails `< 200` and takes torque
// 0.2 from the next band. A not-a-number distance fails each comparison and ends at the kOtherwise
// band.
const Band& bandAt(const Schedule& schedule, float distanceSq) {
    for (const Band& band : schedule.bands)
        if (band.below == kOtherwise || distanceSq < band.below) return band;
    return schedule.bands[kMaxBands - 1];  // not reached: every schedule is closed
}

}  // namespace drassel_mini

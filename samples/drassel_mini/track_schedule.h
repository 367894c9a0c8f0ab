// drassel_mini's memorised course: a torque and brake schedule for each known
// waypoint, graded by the squared distance from the car to it.
#pragma once

#include <limits>

namespace drassel_mini {

enum class BandAction {
    Torque,          // torque = the band's value; brakes not written
    Brake,           // brakes = 1; torque not written
    TorqueAndBrake,  // torque = the band's value and brakes = 1
};

// The last band of a schedule: it applies whatever the distance.
constexpr float kOtherwise = std::numeric_limits<float>::infinity();

struct Band {
    float below;  // applies while distanceSq < below (strictly); kOtherwise for the last band
    BandAction action;
    float torque;
};

constexpr int kMaxBands = 6;

// Bands from the nearest outward, closed by one kOtherwise band.
struct Schedule {
    Band bands[kMaxBands];
};

// The schedule of the waypoint whose coordinates, truncated toward zero, are
// (keyX, keyY); the general schedule for any waypoint not on the course.
// Both keys are whole numbers held in floats, so a non-finite or huge
// coordinate simply matches no known waypoint.
const Schedule& scheduleFor(float keyX, float keyY);

// The band of `schedule` that applies at `distanceSq` (the last band also
// takes a distance that compares with nothing, such as not-a-number).
const Band& bandAt(const Schedule& schedule, float distanceSq);

}  // namespace drassel_mini

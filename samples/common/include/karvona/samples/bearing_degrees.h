// The bearing rule of the banded drivers (brovik and quillet compute it the
// same way), in degrees and double precision.
#pragma once

#include <cmath>

namespace karvona::samples {

constexpr double kDegreesPerRadian = 57.29577951308232;  // 180 / pi
constexpr double kVerticalDx = 0.0001;                   // |dx| at or below: the line of sight is vertical

// Bearing in degrees of (dx, dy); a nearly vertical line of sight is +90 or -90
// (dy of 0 gives -90).
inline double Azimuth(double dy, double dx) {
    if (std::fabs(dx) > kVerticalDx) return std::atan2(dy, dx) * kDegreesPerRadian;
    return dy > 0 ? 90.0 : -90.0;
}

// Folds once into -180..180; -180 and 180 stay.
inline double Normalise(double a) {
    if (a < -180) return a + 360;
    if (a > 180) return a - 360;
    return a;
}

inline double Distance(double x1, double y1, double x2, double y2) {
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace karvona::samples

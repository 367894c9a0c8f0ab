/*
 * Stateless plane geometry: point coordinates become a distance, a direction or an arc radius, and
 * angles are folded or compared across the half-turn seam.
 */
#include "geometry.h"

#include <cmath>

namespace harlix {

namespace {
constexpr float kStraightRadius = 9999999.0f;
constexpr float kStraightAngle = 0.001f;
constexpr float kVerticalDx = 0.0001f;
constexpr float kHalfTurn = kPi / 2;
constexpr float kFullTurn = 2 * kPi;
}  // namespace

float get_dist(float x1, float y1, float x2, float y2) {
    const double dx = x1 - x2;
    const double dy = y1 - y2;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

float get_course(float x1, float y1, float x2, float y2) {
    const float dx = x1 - x2;
    const float dy = y1 - y2;
    if (std::fabs(dx) > kVerticalDx) return static_cast<float>(std::atan2(double{dy}, double{dx}));
    return y1 > y2 ? kHalfTurn : -kHalfTurn;
}

float get_radius(float x1, float /*y1*/, float x2, float /*y2*/, float a, float b) {
    if (std::fabs(a - b) < kStraightAngle) return kStraightRadius;
    // Mirroring tangent a about chord b gives the tangent at point 1. With a = 0, b = pi/4 and x1
    // - x2 = 10, the cosines are about 0 and -1, so the radius is about 10.
    const float mirrored = 2 * b - a;
    // std::cos on a float would call the single-precision library function:
    // the cosines are taken in double and each rounded to float.
    const float cos_a = static_cast<float>(std::cos(double{a + kHalfTurn}));
    const float cos_mirrored = static_cast<float>(std::cos(double{mirrored + kHalfTurn}));
    return (x1 - x2) / (cos_a - cos_mirrored);
}

float norm_rad(float r) {
    if (r < -kPi) return r + kFullTurn;
    // Half-open range: pi itself becomes -pi, while -pi stays.
    if (r >= kPi) return r - kFullTurn;
    return r;
}

float diff_rad(float a, float b) {
    const float d = std::fabs(b - a);
    // Angles 3 and -3 give d = 6, so about 0.283 the short way round.
    if (d > kPi) return std::fabs(d - kFullTurn);
    return d;
}

}  // namespace harlix

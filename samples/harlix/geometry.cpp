#include "geometry.h"

#include <cmath>

namespace harlix {

namespace {
constexpr float kStraightRadius = 9999999.0f;
constexpr double kStraightAngle = 0.001;
constexpr double kVerticalDx = 0.0001;
constexpr float kHalfTurn = static_cast<float>(kPi / 2);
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
    const float mirrored = 2 * b - a;
    return static_cast<float>((x1 - x2) / (std::cos(a + kPi / 2) - std::cos(mirrored + kPi / 2)));
}

float degree(float r) { return static_cast<float>(r * 180.0 / kPi); }

float radian(float d) { return static_cast<float>(d * kPi / 180.0); }

float norm_rad(float r) {
    if (r < -kPi) return static_cast<float>(r + 2 * kPi);
    if (r >= kPi) return static_cast<float>(r - 2 * kPi);
    return r;
}

float diff_rad(float a, float b) {
    const float d = std::fabs(b - a);
    if (d > kPi) return static_cast<float>(std::fabs(d - 2 * kPi));
    return d;
}

}  // namespace harlix

#include "geometry.h"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
// At or below this |dx| a line of sight counts as vertical. The threshold is
// the single-precision 0.1, like every value morvane keeps, so an x
// difference of 0.1f itself is not above it.
constexpr double kVerticalDx = 0.1f;

// The aiming point lies kAimAhead / kAimRange of the car's distance before
// w0, that distance counting at most kAimRange.
constexpr double kAimAhead = 5.0;
constexpr float kAimRange = 40.0f;

}  // namespace

KARVONA_EXPORT float KARVONA_CALL getDistance(float x1, float y1, float x2, float y2) {
    const double dx = double(x2) - x1;
    const double dy = double(y2) - y1;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

KARVONA_EXPORT float KARVONA_CALL get2PointsAngle(float x1, float y1, float x2, float y2) {
    const double dx = double(x2) - x1;
    const double dy = double(y2) - y1;
    if (std::fabs(dx) > kVerticalDx) return static_cast<float>(std::atan2(dy, dx) * (1.0 / kPi) * 180.0);
    return y2 > y1 ? 90.0f : -90.0f;
}

KARVONA_EXPORT float KARVONA_CALL normalizeAngle(float angle) {
    if (angle < -180.0f) return angle + 360.0f;
    if (angle > 180.0f) return angle - 360.0f;
    return angle;
}

KARVONA_EXPORT void KARVONA_CALL intermediateWaypoint(VEHICLE_CONTEXT* ctx, float& outX, float& outY) {
    const WAYPOINT w0 = ctx->waypoints[0];
    const WAYPOINT w1 = ctx->waypoints[1];

    const float legLength = getDistance(w0.x, w0.y, w1.x, w1.y);
    float carDistance = getDistance(ctx->x, ctx->y, w0.x, w0.y);
    if (carDistance > kAimRange) carDistance = kAimRange;
    // Two waypoints at one place give the next leg no direction, and a leg
    // too short for the ratio to be held in a float none usable: aim at w0.
    const float ratio =
        legLength > 0.0f ? static_cast<float>((kAimAhead * carDistance) / (double(legLength) * kAimRange)) : 0.0f;
    if (!std::isfinite(ratio)) {
        outX = w0.x;
        outY = w0.y;
        return;
    }
    outX = static_cast<float>(w0.x - (double(w1.x) - w0.x) * ratio);
    outY = static_cast<float>(w0.y - (double(w1.y) - w0.y) * ratio);
}

KARVONA_EXPORT float KARVONA_CALL getNextWayPointsAxisAngle(WAYPOINT* wp, float heading) {
    return normalizeAngle(get2PointsAngle(wp[0].x, wp[0].y, wp[1].x, wp[1].y) - heading);
}

KARVONA_EXPORT float KARVONA_CALL getNextWayPointAngle(float pointX, float pointY, float fromX, float fromY,
                                                       float heading) {
    return normalizeAngle(get2PointsAngle(fromX, fromY, pointX, pointY) - heading);
}

// The one point-to-segment measure of the track: the road's nearest leg and
// the pass rule both use it, so they agree to the last bit.
#pragma once

#include <algorithm>

namespace karvona::host::detail {

// The point of the segment from (ax, ay) along (dx, dy) nearest to (px, py),
// returned in (qx, qy), and its squared distance. length_sq is dx² + dy²; a
// segment of length 0 is its start point.
inline double segment_dist_sq(double px, double py, double ax, double ay, double dx, double dy, double length_sq,
                              double& qx, double& qy) {
    double t = length_sq > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / length_sq : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    qx = ax + t * dx;
    qy = ay + t * dy;
    return (px - qx) * (px - qx) + (py - qy) * (py - qy);
}

}  // namespace karvona::host::detail

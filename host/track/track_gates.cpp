#include <cmath>

#include "karvona/host/track.h"
#include "segment_geometry.h"

namespace karvona::host {

namespace {

// Whether the point comes within `radius` of the segment a-b. The squared
// distance decides, except within a hair of the radius, where the distance
// itself does: the answer is always that of comparing the distance.
bool within_segment(double px, double py, double ax, double ay, double bx, double by, double radius) {
    const double dx = bx - ax, dy = by - ay;
    double qx, qy;
    const double dist_sq = detail::segment_dist_sq(px, py, ax, ay, dx, dy, dx * dx + dy * dy, qx, qy);
    const double radius_sq = radius * radius;
    if (dist_sq < radius_sq * (1.0 - 1e-9)) return true;
    if (dist_sq > radius_sq * (1.0 + 1e-9)) return false;
    return std::hypot(px - qx, py - qy) <= radius;
}

}  // namespace

TrackGates::TrackGates(const Track& track) : pass_radius_(track.pass_radius), road_width_(track.road_width) {
    const auto& wps = track.waypoints;
    const std::size_t m = wps.size();
    gates_.reserve(m);
    for (std::size_t j = 0; j < m; ++j) {
        const WAYPOINT& prev = wps[(j + m - 1) % m];
        const WAYPOINT& here = wps[j];
        const WAYPOINT& next = wps[(j + 1) % m];
        double ix = double(here.x) - prev.x, iy = double(here.y) - prev.y;
        double ox = double(next.x) - here.x, oy = double(next.y) - here.y;
        const double il = std::hypot(ix, iy), ol = std::hypot(ox, oy);
        double nx = ix / il + ox / ol, ny = iy / il + oy / ol;
        double nl = std::hypot(nx, ny);
        if (nl < 1e-9) {  // the course turns straight back: the gate faces the way in
            nx = ix / il;
            ny = iy / il;
            nl = 1.0;
        }
        gates_.push_back({here.x, here.y, nx / nl, ny / nl});
    }
}

bool TrackGates::passes(std::size_t index, double ax, double ay, double bx, double by) const {
    const Gate& g = gates_[index];
    if (within_segment(g.x, g.y, ax, ay, bx, by, pass_radius_)) return true;
    const double before = (ax - g.x) * g.nx + (ay - g.y) * g.ny;
    const double after = (bx - g.x) * g.nx + (by - g.y) * g.ny;
    if (!(before < 0.0 && after >= 0.0)) return false;
    const double f = before / (before - after);
    const double cx = ax + f * (bx - ax) - g.x, cy = ay + f * (by - ay) - g.y;
    return std::fabs(cx * -g.ny + cy * g.nx) <= road_width_;
}

}  // namespace karvona::host

#include "karvona/host/course.h"

#include <algorithm>
#include <cmath>

namespace karvona::host {

namespace {

double leg(double ax, double ay, double bx, double by) { return std::hypot(bx - ax, by - ay); }

// The lap's waypoint within [first, last] whose distance from the lap line is
// closest to `target`; the earlier one on a tie.
int closest(const std::vector<double>& along, int first, int last, double target) {
    int best = first;
    for (int j = first + 1; j <= last; ++j)
        if (std::fabs(along[static_cast<std::size_t>(j)] - target) <
            std::fabs(along[static_cast<std::size_t>(best)] - target))
            best = j;
    return best;
}

}  // namespace

Course::Course(const Track& track, int laps)
    : start_x_(track.start_x), start_y_(track.start_y), per_lap_(static_cast<int>(track.waypoints.size())) {
    const std::size_t n = track.waypoints.size();
    if (n == 0) return;
    const std::size_t total = n * static_cast<std::size_t>(std::max(laps, 1));
    lap_ = track.waypoints;
    total_ = total;
    // The legs' lengths as distance_at measures them, once per lap waypoint.
    start_leg_ = std::hypot(lap_[0].x - start_x_, lap_[0].y - start_y_);
    lap_legs_.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        const WAYPOINT& from = lap_[(j + n - 1) % n];
        const double ax = from.x, ay = from.y;
        lap_legs_[j] = std::hypot(lap_[j].x - ax, lap_[j].y - ay);
    }
    cursor_length_ = start_leg_;

    if (n < 3) return;
    // Distance of each waypoint from the lap line (the last waypoint), along the lap.
    std::vector<double> along(n);
    double d = 0.0;
    const WAYPOINT* prev = &track.waypoints[n - 1];
    for (std::size_t j = 0; j < n; ++j) {
        d += leg(prev->x, prev->y, track.waypoints[j].x, track.waypoints[j].y);
        along[j] = d;
        prev = &track.waypoints[j];
    }
    const int last = static_cast<int>(n) - 1;
    const int first_end = closest(along, 0, last - 2, d / 3.0);
    const int second_end = closest(along, first_end + 1, last - 1, 2.0 * d / 3.0);
    sector_ends_ = {first_end, second_end, last};
}

double Course::distance_at(int current, double x, double y) const {
    if (total_ == 0) return 0.0;
    current = std::clamp(current, 0, static_cast<int>(total_) - 1);
    const std::size_t i = static_cast<std::size_t>(current);
    const WAYPOINT& to = lap_[i % lap_.size()];
    const WAYPOINT& from = current == 0 ? to : lap_[(i - 1) % lap_.size()];
    const double ax = current == 0 ? start_x_ : from.x, ay = current == 0 ? start_y_ : from.y;
    const double dx = to.x - ax, dy = to.y - ay;
    const double length = current == 0 ? start_leg_ : lap_legs_[i % lap_.size()];
    const double base = current == 0 ? 0.0 : length_to(i - 1);
    if (length <= 0.0) return base;
    const double along = std::clamp(((x - ax) * dx + (y - ay) * dy) / length, 0.0, length);
    return base + along;
}

// The legs' lengths summed in driving order up to waypoint `index`: the
// cursor moves on from where the last call left it (a car's calls go
// forward), or starts over from the first leg.
double Course::length_to(std::size_t index) const {
    if (index < cursor_) {
        cursor_ = 0;
        cursor_length_ = start_leg_;
    }
    for (; cursor_ < index; ++cursor_) cursor_length_ += lap_legs_[(cursor_ + 1) % lap_.size()];
    return cursor_length_;
}

int Course::sector_ending_at(int index) const {
    if (sector_ends_.empty() || index < 0) return -1;
    const int in_lap = index % per_lap_;
    for (int s = 0; s < 3; ++s)
        if (sector_ends_[static_cast<std::size_t>(s)] == in_lap) return s;
    return -1;
}

}  // namespace karvona::host

// The course of a race as a line to measure along: the start, then the
// track's lap repeated. It places a car along the course (for telemetry and
// the replay's distance charts) and splits each lap into three sectors.
#pragma once

#include <cstddef>
#include <vector>

#include "karvona/host/track.h"

namespace karvona::host {

class Course {
public:
    Course(const Track& track, int laps);

    // Distance along the course of the point (x, y) for a car whose current
    // waypoint is `current` (waypoints passed): the length up to the waypoint
    // it last passed (the start when none) plus the point's projection onto
    // the leg toward the current one, kept within that leg. Calls whose
    // `current` never goes back, a car's, take constant time each; the
    // course keeps where it got to, so one Course serves one thread.
    double distance_at(int current, double x, double y) const;

    // Waypoints of a lap (indices 0..n-1) at which sectors 1, 2 and 3 end.
    // A lap ends at its last waypoint; sector 1 ends at the waypoint whose
    // distance from there along the lap is closest to a third of the lap,
    // sector 2 at the one closest to two thirds (after sector 1's). Empty
    // for a lap of fewer than three waypoints, which has no sectors.
    const std::vector<int>& sector_ends() const { return sector_ends_; }
    // The sector (0, 1, 2) that ends when the race's waypoint `index` is
    // passed, or -1.
    int sector_ending_at(int index) const;

private:
    double start_x_, start_y_;
    std::vector<WAYPOINT> lap_;     // one lap's waypoints; the race repeats them
    std::size_t total_ = 0;         // waypoints of the race
    std::vector<double> lap_legs_;  // length of the leg into each lap waypoint from the one before
    double start_leg_ = 0.0;        // length of the leg from the start to the first waypoint
    double length_to(std::size_t index) const;
    // Where length_to got to: the length up to waypoint cursor_ of the race.
    mutable std::size_t cursor_ = 0;
    mutable double cursor_length_ = 0.0;
    int per_lap_;
    std::vector<int> sector_ends_;
};

}  // namespace karvona::host

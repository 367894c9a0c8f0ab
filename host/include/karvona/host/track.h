// Tracks: a closed course of waypoints, a start position, a road around the
// course and the rule for passing a waypoint. The file format is JSON; see
// host/README.md ("Track files").
#pragma once

#include <string>
#include <vector>

#include "karvona/host/car.h"
#include "karvona/records.h"

namespace karvona::host {

struct Track {
    std::string name;
    std::string description;
    std::string source;          // "built-in" or the file it came from
    double start_x = 0.0, start_y = 0.0, start_heading = 0.0;  // heading in degrees
    std::vector<WAYPOINT> waypoints;  // one lap, in driving order; the lap closes back to the first
    double pass_radius = 8.0;    // a waypoint is passed when the car comes this close
    double road_width = 20.0;    // the road is this wide, centred on the course
    int laps = 1;                // default race length

    // Length of one lap along the course (last waypoint back to the first).
    double lap_length() const;
    // Length from the start position to the first waypoint.
    double approach_length() const;
};

// Parses a track document. Throws std::runtime_error naming `source`, the
// place in the document and what is wrong there.
Track parse_track(const std::string& text, const std::string& source);

// The built-in tracks, in a fixed order; the first is the default.
const std::vector<Track>& builtin_tracks();
const Track& default_track();
// A built-in track by name, or nullptr.
const Track* find_builtin_track(const std::string& name);
// The JSON text a built-in track was made from, or empty.
std::string builtin_track_text(const std::string& name);

// NAME of a built-in track, or a track file. Throws std::runtime_error.
Track load_track(const std::string& name_or_file);

// The road as a barrier for the car: the union of the strips of road_width
// around the course's legs (start to first waypoint, then waypoint to
// waypoint, the last back to the first).
class TrackRoad : public RoadEdge {
public:
    explicit TrackRoad(const Track& track);
    bool outside(double x, double y, double& edge_x, double& edge_y, double& nx,
                 double& ny) const override;
    // Distance from (x, y) to the course's centre line.
    double distance_to_centre(double x, double y) const;

private:
    struct Segment {
        double ax, ay, dx, dy, length_sq;
    };
    void nearest(double x, double y, double& px, double& py, double& dist_sq) const;
    std::vector<Segment> segments_;
    double half_width_;
};

}  // namespace karvona::host

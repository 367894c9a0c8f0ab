// Tracks: a closed course of waypoints, a start position, a road around the
// course and the rule for passing a waypoint. The file format is JSON; see
// host/README.md ("Track files").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "karvona/host/car.h"
#include "karvona/records.h"

namespace karvona::host {

struct Track {
    std::string name;
    std::string description;
    std::string source;                                        // "built-in" or the file it came from
    double start_x = 0.0, start_y = 0.0, start_heading = 0.0;  // heading in degrees
    std::vector<WAYPOINT> waypoints;  // one lap, in driving order; the lap closes back to the first
    double pass_radius = 8.0;         // a waypoint is passed when the car comes this close
    double road_width = 20.0;         // the road is this wide, centred on the course
    int laps = 1;                     // default race length

    // Length of one lap along the course (last waypoint back to the first).
    double lap_length() const;
    // Length from the start position to the first waypoint.
    double approach_length() const;
};

// What a track file may hold (host/README.md, "Tracks").
constexpr double kMaxTrackCoordinate = 1e6;  // |x| and |y| of waypoints and start
constexpr double kMaxStartDistance = 1e4;    // start to the first waypoint
constexpr double kMaxRoadWidth = 1000.0;
constexpr double kMaxPassRadius = 1000.0;
constexpr std::size_t kMaxTrackWaypoints = 10000;  // per lap
constexpr int kMaxLaps = 1000;
// Per race (waypoints of a lap times laps): the largest lap raced the most
// laps; each car's window then takes 120 MB.
constexpr std::size_t kMaxRaceWaypoints = kMaxTrackWaypoints * kMaxLaps;
constexpr std::size_t kMaxTrackNameBytes = 200;

// Parses a track document. Throws std::runtime_error naming `source`, the
// place in the document and what is wrong there.
Track parse_track(const std::string& text, const std::string& source);
// Reads and parses a track file: only a regular file of at most 64 MiB.
Track load_track_file(const std::string& path);

// The built-in tracks, in a fixed order; the first is the default.
const std::vector<Track>& builtin_tracks();
const Track& default_track();
// A built-in track by name, or nullptr.
const Track* find_builtin_track(const std::string& name);
// The JSON text a built-in track was made from, or empty.
std::string builtin_track_text(const std::string& name);

// NAME of a built-in track, or a track file. Throws std::runtime_error.
Track load_track(const std::string& name_or_file);

// The rule for passing a waypoint of a lap. A waypoint is passed when the
// car's path in one step comes within the pass radius of it, or crosses its
// gate: the line through it square to the course there (the mean of the legs
// into and out of it), up to one road width to either side. The gate catches
// a car that runs wide of a waypoint, or hugs the inside of a corner, instead
// of leaving it to circle for ever.
class TrackGates {
public:
    explicit TrackGates(const Track& track);
    // Whether the step from (ax, ay) to (bx, by) passes waypoint `index` of a
    // lap (0 to waypoints.size() - 1).
    bool passes(std::size_t index, double ax, double ay, double bx, double by) const;

private:
    struct Gate {
        double x, y;    // the waypoint
        double nx, ny;  // unit normal of the gate line, pointing along the course
    };
    double pass_radius_;
    double road_width_;
    std::vector<Gate> gates_;  // one per waypoint of a lap
};

// The point of the course's centre line nearest to a point.
struct RoadPoint {
    double x = 0.0, y = 0.0;  // the nearest point (the point asked about when none was found)
    double dist_sq = 0.0;     // its squared distance; infinity when none was found
    std::size_t leg = 0;      // the leg it lies on (0 is start to first waypoint, then one per
                              // waypoint); SIZE_MAX when none was found
};

// The road as a barrier for the car: the union of the strips of road_width
// around the course's legs (start to first waypoint, then waypoint to
// waypoint, the last back to the first).
//
// Finding the nearest leg is the one query of every car step that depends on
// the course's length, so the legs are filed once in a grid of square cells;
// a query measures only the legs filed in the cells around the point, and
// gets exactly the answer of measuring every leg in driving order.
class TrackRoad : public RoadEdge {
public:
    explicit TrackRoad(const Track& track);
    bool outside(double x, double y, double& edge_x, double& edge_y, double& nx, double& ny) const override;
    // `hint` is the leg the point was last found within the road of: while
    // the point stays within half a road width of it or of the next leg, no
    // other leg needs measuring.
    bool outside(double x, double y, double& edge_x, double& edge_y, double& nx, double& ny,
                 std::size_t& hint) const override;
    // Distance from (x, y) to the course's centre line.
    double distance_to_centre(double x, double y) const;

    // The nearest point of the centre line; of legs equally near, the first
    // in driving order.
    RoadPoint nearest(double x, double y) const;
    // The same answer, found by measuring every leg (what a course too small
    // or too odd for the grid uses, and what the grid is checked against).
    RoadPoint nearest_by_scan(double x, double y) const;

private:
    struct Segment {
        double ax, ay, dx, dy, length_sq;
    };
    struct Cell {
        std::uint64_t key;           // packed cell coordinates; kNoCell when the slot is free
        std::uint32_t first, count;  // its legs: members_[first, first + count)
    };
    static constexpr std::uint64_t kNoCell = ~std::uint64_t{0};

    double dist_sq(std::size_t leg, double x, double y, double& qx, double& qy) const;
    void measure(std::size_t leg, double x, double y, RoadPoint& best) const;
    bool edge_of(double x, double y, const RoadPoint& p, double& edge_x, double& edge_y, double& nx, double& ny) const;
    void measure_cell(std::int64_t i, std::int64_t j, double x, double y, RoadPoint& best) const;
    std::int64_t column(double x) const;
    std::int64_t row(double y) const;
    static std::uint64_t cell_key(std::int64_t i, std::int64_t j);
    const Cell* find_cell(std::uint64_t key) const;
    void build_grid(double road_width);
    // build_grid's parts: the grid's cell size and origin (false: this
    // course is not to be gridded), every leg filed under each cell key it
    // reaches, and the hash table of the cells.
    bool place_grid(double road_width);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> file_legs() const;
    void fill_cells(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& filed);

    std::vector<Segment> segments_;
    double half_width_;
    // The grid: cells of cell_size_ from (origin_x_, origin_y_), kept in an
    // open-addressed hash table (only cells that hold a leg exist).
    bool gridded_ = false;
    double origin_x_ = 0.0, origin_y_ = 0.0, cell_size_ = 1.0, per_cell_ = 1.0;  // per_cell_ = 1 / cell_size_
    double scale_ = 0.0;         // the largest coordinate of the course, plus a cell
    std::size_t max_cells_ = 0;  // a query that would visit more cells measures every leg instead
    unsigned hash_shift_ = 60;   // 64 - log2(cells_.size())
    std::vector<Cell> cells_;
    std::vector<std::uint32_t> members_;
};

}  // namespace karvona::host

// The road around a course and the query every car step makes of it: the
// nearest point of the centre line.
//
// The legs are filed in a grid of square cells, every leg in every cell it
// passes through or within a small margin of. A query measures the legs of
// the point's own cell (or of the nearest rings of cells until one holds a
// leg), and then every leg of the cells that a circle around the point, as
// large as the best distance so far, touches. A leg that is not filed there
// lies farther away than the best leg, so the answer is the one measuring
// every leg in driving order gives, bit for bit: each leg is measured by the
// same arithmetic, and of legs equally near the first in driving order wins.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "karvona/host/track.h"
#include "segment_geometry.h"

namespace karvona::host {

namespace {

constexpr std::size_t kNoLeg = std::numeric_limits<std::size_t>::max();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Courses of fewer legs are measured leg by leg: that is as fast as the grid.
constexpr std::size_t kMinGriddedLegs = 32;
// Rounding slack, relative to the course's largest coordinate: far above the
// rounding error of any distance measured here (about 1e-16 of it), far
// below a cell.
constexpr double kSlack = 1e-9;
// Legs filed per leg, on average, beyond which the cells are made larger.
constexpr double kMaxFilingsPerLeg = 32.0;
// Cells across the course at most (keeps cell coordinates small).
constexpr double kMaxCellsAcross = 1 << 20;

RoadPoint none_found(double x, double y) { return RoadPoint{x, y, kInfinity, kNoLeg}; }

}  // namespace

TrackRoad::TrackRoad(const Track& track) : half_width_(0.5 * track.road_width) {
    auto add = [this](double ax, double ay, double bx, double by) {
        segments_.push_back({ax, ay, bx - ax, by - ay, (bx - ax) * (bx - ax) + (by - ay) * (by - ay)});
    };
    const auto& wps = track.waypoints;
    if (!wps.empty()) add(track.start_x, track.start_y, wps[0].x, wps[0].y);
    for (std::size_t i = 0; i < wps.size(); ++i) {
        const WAYPOINT& a = wps[i];
        const WAYPOINT& b = wps[(i + 1) % wps.size()];
        add(a.x, a.y, b.x, b.y);
    }
    build_grid(track.road_width);
}

// Measures one leg and keeps it when it is nearer than the best so far, or
// as near and earlier in driving order.
// The squared distance from (x, y) to one leg, and the leg's point (qx, qy)
// nearest to it.
inline double TrackRoad::dist_sq(std::size_t leg, double x, double y, double& qx, double& qy) const {
    const Segment& s = segments_[leg];
    return detail::segment_dist_sq(x, y, s.ax, s.ay, s.dx, s.dy, s.length_sq, qx, qy);
}

inline void TrackRoad::measure(std::size_t leg, double x, double y, RoadPoint& best) const {
    double qx, qy;
    const double d = dist_sq(leg, x, y, qx, qy);
    if (d < best.dist_sq || (d == best.dist_sq && leg < best.leg && best.leg != kNoLeg)) best = {qx, qy, d, leg};
}

RoadPoint TrackRoad::nearest_by_scan(double x, double y) const {
    RoadPoint best = none_found(x, y);
    for (std::size_t leg = 0; leg < segments_.size(); ++leg) measure(leg, x, y, best);
    return best;
}

namespace {

// floor() for the cell coordinates, which are always far within range.
inline std::int64_t floor_to_int(double v) {
    const auto i = static_cast<std::int64_t>(v);
    return static_cast<double>(i) > v ? i - 1 : i;
}

}  // namespace

inline std::int64_t TrackRoad::column(double x) const { return floor_to_int((x - origin_x_) * per_cell_); }

inline std::int64_t TrackRoad::row(double y) const { return floor_to_int((y - origin_y_) * per_cell_); }

std::uint64_t TrackRoad::cell_key(std::int64_t i, std::int64_t j) {
    const auto bias = std::int64_t{1} << 31;
    return (static_cast<std::uint64_t>(i + bias) << 32) | static_cast<std::uint32_t>(j + bias);
}

const TrackRoad::Cell* TrackRoad::find_cell(std::uint64_t key) const {
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> hash_shift_);;
         slot = (slot + 1) & mask) {
        const Cell& cell = cells_[slot];
        if (cell.key == key) return &cell;
        if (cell.key == kNoCell) return nullptr;
    }
}

void TrackRoad::measure_cell(std::int64_t i, std::int64_t j, double x, double y, RoadPoint& best) const {
    const Cell* cell = find_cell(cell_key(i, j));
    if (cell == nullptr) return;
    for (std::uint32_t k = cell->first; k < cell->first + cell->count; ++k) measure(members_[k], x, y, best);
}

RoadPoint TrackRoad::nearest(double x, double y) const {
    // Far off the course (or not a number): measure every leg.
    if (!gridded_ || !(std::fabs(x) <= 2.0 * scale_) || !(std::fabs(y) <= 2.0 * scale_)) return nearest_by_scan(x, y);
    RoadPoint best = none_found(x, y);
    const std::int64_t ci = column(x), cj = row(y);
    // The point's own cell, then rings of cells around it until one holds a leg.
    std::int64_t ring = 0;
    std::size_t visited = 1;
    measure_cell(ci, cj, x, y, best);
    while (best.leg == kNoLeg) {
        ++ring;
        visited += static_cast<std::size_t>(8 * ring);
        if (visited > max_cells_) return nearest_by_scan(x, y);
        for (std::int64_t i = ci - ring; i <= ci + ring; ++i) {
            measure_cell(i, cj - ring, x, y, best);
            measure_cell(i, cj + ring, x, y, best);
        }
        for (std::int64_t j = cj - ring + 1; j < cj + ring; ++j) {
            measure_cell(ci - ring, j, x, y, best);
            measure_cell(ci + ring, j, x, y, best);
        }
    }
    // A leg as near as the best one passes within `reach` of the point, so it
    // is filed in a cell of the square around the point that far out.
    const double reach = std::sqrt(best.dist_sq) + kSlack * (scale_ + std::fabs(x) + std::fabs(y));
    const std::int64_t i0 = column(x - reach), i1 = column(x + reach);
    const std::int64_t j0 = row(y - reach), j1 = row(y + reach);
    if (static_cast<double>(i1 - i0 + 1) * static_cast<double>(j1 - j0 + 1) > static_cast<double>(max_cells_))
        return nearest_by_scan(x, y);
    for (std::int64_t i = i0; i <= i1; ++i)
        for (std::int64_t j = j0; j <= j1; ++j)
            if (std::max(std::abs(i - ci), std::abs(j - cj)) > ring) measure_cell(i, j, x, y, best);
    return best;
}

void TrackRoad::build_grid(double road_width) {
    if (!place_grid(road_width)) return;
    fill_cells(file_legs());
    gridded_ = true;
}

bool TrackRoad::place_grid(double road_width) {
    const std::size_t n = segments_.size();
    if (n < kMinGriddedLegs) return false;
    double x_min = kInfinity, y_min = kInfinity, x_max = -kInfinity, y_max = -kInfinity;
    std::vector<double> lengths;
    lengths.reserve(n);
    for (const Segment& s : segments_) {
        x_min = std::min({x_min, s.ax, s.ax + s.dx});
        x_max = std::max({x_max, s.ax, s.ax + s.dx});
        y_min = std::min({y_min, s.ay, s.ay + s.dy});
        y_max = std::max({y_max, s.ay, s.ay + s.dy});
        lengths.push_back(std::sqrt(s.length_sq));
    }
    const double largest = std::max({std::fabs(x_min), std::fabs(x_max), std::fabs(y_min), std::fabs(y_max)});
    // Coordinates this large could overflow a squared distance.
    if (!std::isfinite(largest) || largest > 1e150) return false;

    // A cell about as wide as a typical leg and at least as wide as the road,
    // so that the square around a car on the road covers a few cells.
    std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(n / 2), lengths.end());
    double size = std::max({lengths[n / 2], road_width, std::max(x_max - x_min, y_max - y_min) / kMaxCellsAcross});
    if (!(size > 0.0) || !std::isfinite(size)) return false;
    // A few long legs among many short ones would be filed in very many cells.
    for (;;) {
        double filings = 0.0;
        for (const Segment& s : segments_) filings += 2.0 * ((std::fabs(s.dx) + std::fabs(s.dy)) / size + 3.0);
        if (filings <= kMaxFilingsPerLeg * static_cast<double>(n)) break;
        size *= 2.0;
    }
    const double scale = largest + size;
    // A course far from (0, 0) for its size: rounding would blur the cells.
    if (kSlack * scale > 0.01 * size) return false;

    cell_size_ = size;
    per_cell_ = 1.0 / size;
    origin_x_ = x_min;
    origin_y_ = y_min;
    scale_ = scale;
    max_cells_ = std::max<std::size_t>(16, n / 4);
    return true;
}

// Every leg in each cell it passes through or within the rounding margin
// of: column by column, the rows the leg's part in that column spans. Sorted
// by cell key.
std::vector<std::pair<std::uint64_t, std::uint32_t>> TrackRoad::file_legs() const {
    const double size = cell_size_;
    const double margin = kSlack * scale_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> filed;
    for (std::size_t leg = 0; leg < segments_.size(); ++leg) {
        const Segment& s = segments_[leg];
        const double bx = s.ax + s.dx, by = s.ay + s.dy;
        const double lx = std::min(s.ax, bx), hx = std::max(s.ax, bx);
        const double ly = std::min(s.ay, by), hy = std::max(s.ay, by);
        const std::int64_t i0 = column(lx - margin), i1 = column(hx + margin);
        for (std::int64_t i = i0; i <= i1; ++i) {
            double lo = ly, hi = hy;
            if (i0 != i1 && s.dx != 0.0) {
                const double left = std::max(lx, origin_x_ + static_cast<double>(i) * size - margin);
                const double right = std::min(hx, origin_x_ + static_cast<double>(i + 1) * size + margin);
                const double slope = s.dy / s.dx;
                const double ya = s.ay + (left - s.ax) * slope, yb = s.ay + (right - s.ax) * slope;
                lo = std::max(ly, std::min(ya, yb));
                hi = std::min(hy, std::max(ya, yb));
            }
            const std::int64_t j0 = row(lo - margin), j1 = row(hi + margin);
            for (std::int64_t j = j0; j <= j1; ++j) filed.emplace_back(cell_key(i, j), static_cast<std::uint32_t>(leg));
        }
    }
    std::sort(filed.begin(), filed.end());
    return filed;
}

// An open-addressing table of the distinct cells, at most half full; each
// cell's legs are a run of members_.
void TrackRoad::fill_cells(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& filed) {
    std::size_t distinct = 0;
    for (std::size_t k = 0; k < filed.size(); ++k)
        if (k == 0 || filed[k].first != filed[k - 1].first) ++distinct;
    std::size_t capacity = 16;
    hash_shift_ = 60;
    while (capacity < 2 * distinct) {
        capacity *= 2;
        --hash_shift_;
    }
    cells_.assign(capacity, Cell{kNoCell, 0, 0});
    members_.clear();
    members_.reserve(filed.size());
    for (std::size_t k = 0; k < filed.size();) {
        const std::uint64_t key = filed[k].first;
        const auto first = static_cast<std::uint32_t>(members_.size());
        for (; k < filed.size() && filed[k].first == key; ++k) members_.push_back(filed[k].second);
        std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> hash_shift_);
        while (cells_[slot].key != kNoCell) slot = (slot + 1) & (capacity - 1);
        cells_[slot] = Cell{key, first, static_cast<std::uint32_t>(members_.size()) - first};
    }
}

double TrackRoad::distance_to_centre(double x, double y) const { return std::sqrt(nearest(x, y).dist_sq); }

// Off the road when even the nearest leg is farther than half a road width:
// the nearest point of the edge lies that far out from the nearest leg.
bool TrackRoad::edge_of(double x, double y, const RoadPoint& p, double& edge_x, double& edge_y, double& nx,
                        double& ny) const {
    if (p.dist_sq <= half_width_ * half_width_) return false;
    const double dist = std::sqrt(p.dist_sq);
    nx = (x - p.x) / dist;
    ny = (y - p.y) / dist;
    edge_x = p.x + nx * half_width_;
    edge_y = p.y + ny * half_width_;
    return true;
}

bool TrackRoad::outside(double x, double y, double& edge_x, double& edge_y, double& nx, double& ny) const {
    return edge_of(x, y, nearest(x, y), edge_x, edge_y, nx, ny);
}

// Within half a road width of any leg is on the road, whichever leg is the
// nearest, so the hinted leg and the one after it are tried first.
bool TrackRoad::outside(double x, double y, double& edge_x, double& edge_y, double& nx, double& ny,
                        std::size_t& hint) const {
    const double limit = half_width_ * half_width_;
    const std::size_t n = segments_.size();
    if (hint < n) {
        double qx, qy;
        if (dist_sq(hint, x, y, qx, qy) <= limit) return false;
        // After the last leg the lap goes on with leg 1 (leg 0 leads from the start).
        const std::size_t next = hint + 1 < n ? hint + 1 : (n > 1 ? 1 : 0);
        if (dist_sq(next, x, y, qx, qy) <= limit) {
            hint = next;
            return false;
        }
    }
    const RoadPoint p = nearest(x, y);
    if (p.leg != kNoLeg) hint = p.leg;
    return edge_of(x, y, p, edge_x, edge_y, nx, ny);
}

}  // namespace karvona::host

#include "route_table.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace drassel {

namespace {

constexpr double kPi = 3.141592653589793;
// At or below this |dx| the line of sight counts as straight up or down.
constexpr double kVerticalDx = 0.0001;
// Squared leg length of the entry just past the last live one.
constexpr float kEndMarkerLegLengthSq = 9000.0f;

const RouteEntry kZeroEntry = {};

// The block holds `entries` table entries and the end marker's slot; null
// when the memory cannot be had (or the size cannot even be expressed).
RouteEntry* allocateBlock(int entries) {
    const std::size_t slots = static_cast<std::size_t>(entries) + 1;
    if (slots > SIZE_MAX / sizeof(RouteEntry)) return nullptr;
    return static_cast<RouteEntry*>(std::malloc(slots * sizeof(RouteEntry)));
}

}  // namespace

void FreeBlock::operator()(RouteEntry* block) const { std::free(block); }

float foldOnce(float degrees) {
    if (degrees < -180.0f) return degrees + 360.0f;
    if (degrees > 180.0f) return degrees - 360.0f;
    return degrees;
}

Leg bearingRule(float ax, float ay, float bx, float by) {
    const double dx = double(bx) - ax;
    const double dy = double(by) - ay;
    Leg leg;
    leg.lengthSq = static_cast<float>(dx * dx + dy * dy);
    if (std::fabs(dx) > kVerticalDx) leg.bearing = static_cast<float>(std::atan2(dy, dx) * 180.0 / kPi);
    else leg.bearing = ay < by ? 90.0f : -90.0f;  // the same point counts as straight down
    leg.bearing = foldOnce(leg.bearing);
    return leg;
}

const RouteEntry& RouteTable::entry(int index) const {
    if (window_ != nullptr) return window_[index];
    return standIn_[index];
}

void RouteTable::update(const VEHICLE_CONTEXT& car) {
    const int n = car.nWpCount;
    if (n < 1) return;
    // A window larger than the last one cannot come from passing waypoints:
    // the host started another race without Reset. It gets a table of its own.
    if (window_ == nullptr || n > liveCount_) {
        build(car);
        return;
    }
    const WAYPOINT& current = car.waypoints[0];
    if (current.x != at(0).x || current.y != at(0).y) shift(car);
    liveCount_ = n;
    refreshFromCar(car);
}

void RouteTable::discard() {
    block_.reset();
    window_ = nullptr;
    capacity_ = 0;
    liveCount_ = 0;
    standIn_[0] = kZeroEntry;
    standIn_[1] = kZeroEntry;
}

void RouteTable::build(const VEHICLE_CONTEXT& car) {
    const int n = car.nWpCount;
    const WAYPOINT* wp = car.waypoints;
    if (n > capacity_) {
        window_ = nullptr;
        block_.reset(allocateBlock(n));
        capacity_ = block_ ? n : 0;
    }
    if (!block_) {
        // No memory: fill the two entries this step reads, exactly as the
        // table would hold them, and try to allocate again next step.
        const Leg first = bearingRule(car.x, car.y, wp[0].x, wp[0].y);
        standIn_[0] = {wp[0].x, wp[0].y, first.lengthSq, first.bearing, foldOnce(first.bearing - car.heading)};
        if (n >= 2) {
            const Leg second = bearingRule(wp[0].x, wp[0].y, wp[1].x, wp[1].y);
            standIn_[1] = {wp[1].x, wp[1].y, second.lengthSq, second.bearing, foldOnce(second.bearing - first.bearing)};
        } else {
            standIn_[1] = {wp[0].x, wp[0].y, kEndMarkerLegLengthSq, first.bearing, 0.0f};
        }
        return;
    }

    window_ = block_.get();
    for (int i = 0; i < n; ++i) {
        const float fromX = i == 0 ? car.x : wp[i - 1].x;
        const float fromY = i == 0 ? car.y : wp[i - 1].y;
        const Leg leg = bearingRule(fromX, fromY, wp[i].x, wp[i].y);
        const float before = i == 0 ? car.heading : at(i - 1).legBearing;
        at(i) = {wp[i].x, wp[i].y, leg.lengthSq, leg.bearing, foldOnce(leg.bearing - before)};
    }
    // With a single waypoint the marker is entry 1 from the start: its leg
    // is the one from the car's position at this step.
    writeEndMarker(n);
    liveCount_ = n;
}

void RouteTable::shift(const VEHICLE_CONTEXT& car) {
    const int n = car.nWpCount;
    const WAYPOINT* wp = car.waypoints;
    const RouteEntry passed = at(0);

    // Entries 0 .. n-2 take entries 1 .. n-1: move the window, or, when the
    // window would run past the block (the count did not drop with the pass),
    // copy those entries down to the start of the block.
    const std::ptrdiff_t start = window_ - block_.get();
    if (start + 1 + n + 1 <= capacity_ + 1) {
        ++window_;
    } else {
        if (n > 1) std::memmove(block_.get(), window_ + 1, static_cast<std::size_t>(n - 1) * sizeof(RouteEntry));
        window_ = block_.get();
    }

    // Refill the last live entry; its leg starts at the waypoint before it
    // on the route, which for the last waypoint is the one just passed.
    const WAYPOINT& last = wp[n - 1];
    const float fromX = n >= 2 ? wp[n - 2].x : passed.x;
    const float fromY = n >= 2 ? wp[n - 2].y : passed.y;
    const Leg leg = bearingRule(fromX, fromY, last.x, last.y);
    const float turn = n >= 2 ? foldOnce(leg.bearing - at(n - 2).legBearing) : 0.0f;  // n = 1: set by the refresh
    at(n - 1) = {last.x, last.y, leg.lengthSq, leg.bearing, turn};
    writeEndMarker(n);
}

void RouteTable::refreshFromCar(const VEHICLE_CONTEXT& car) {
    const WAYPOINT& current = car.waypoints[0];
    const Leg leg = bearingRule(car.x, car.y, current.x, current.y);
    RouteEntry& first = at(0);
    first.legLengthSq = leg.lengthSq;
    first.legBearing = leg.bearing;
    first.turn = foldOnce(leg.bearing - car.heading);
    RouteEntry& second = at(1);
    second.turn = foldOnce(second.legBearing - first.legBearing);
}

void RouteTable::writeEndMarker(int index) {
    const RouteEntry& last = at(index - 1);
    at(index) = {last.x, last.y, kEndMarkerLegLengthSq, last.legBearing, 0.0f};
}

}  // namespace drassel

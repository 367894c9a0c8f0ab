// drassel's route table: one entry per waypoint still to pass, entry 0 being
// the current waypoint, kept up to date incrementally from step to step.
//
// The table is a window into one heap block. Passing a waypoint moves the
// window by one entry instead of copying the live entries down, so a step
// costs the same whatever the length of the race; the entries seen through
// the window are exactly those a shift by copying would leave.
//
// The block holds one slot more than the table's capacity, so the end marker
// always has a place, also in a race that starts with a single waypoint.
#pragma once

#include <memory>

#include "karvona/records.h"

namespace drassel {

struct RouteEntry {
    float x;  // the waypoint
    float y;
    float legLengthSq;  // squared length of the leg ending at this waypoint
    float legBearing;   // bearing of this waypoint seen from the leg's start
    float turn;         // entry 0: legBearing - heading; entry i >= 1: legBearing - previous legBearing
};

// One leg: squared length and bearing of (bx, by) seen from (ax, ay).
struct Leg {
    float lengthSq;
    float bearing;
};
Leg bearingRule(float ax, float ay, float bx, float by);

// Folded once into -180..180.
float foldOnce(float degrees);

// Frees a block taken with std::malloc.
struct FreeBlock {
    void operator()(RouteEntry* block) const;
};

class RouteTable {
public:
    // The start of every step: builds the table at the first step of the
    // race, shifts it when the car has passed a waypoint and refreshes entry
    // 0 from the car. A step without waypoints leaves it as it is.
    void update(const VEHICLE_CONTEXT& car);
    // Frees the table; the next update builds it for a new race.
    void discard();

    // Entries 0 and 1, as the law reads them. Before a table exists they read
    // as zero; a step whose table could not be allocated reads the entries
    // the table would have had.
    const RouteEntry& entry(int index) const;

private:
    // Allocates (when the capacity must grow) and fills the table from the
    // car's window. Without memory, only the two entries the law reads are
    // filled, and the next step tries again.
    void build(const VEHICLE_CONTEXT& car);
    void shift(const VEHICLE_CONTEXT& car);
    void refreshFromCar(const VEHICLE_CONTEXT& car);
    void writeEndMarker(int index);
    RouteEntry& at(int index) { return window_[index]; }

    std::unique_ptr<RouteEntry[], FreeBlock> block_;  // capacity_ entries and the marker's slot
    RouteEntry* window_ = nullptr;                    // entry 0 of the table; null while there is no table
    int capacity_ = 0;                                // entries the block holds before the marker's slot
    int liveCount_ = 0;                               // nWpCount at the last step that updated the table
    RouteEntry standIn_[2] = {};                      // entries 0 and 1 while there is no table
};

}  // namespace drassel

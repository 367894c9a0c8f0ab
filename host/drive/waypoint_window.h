// The race's waypoints as its controllers are shown them: the track's lap
// `laps` times, then the course's continuation (the next lap, at least
// KARVONA_MIN_READABLE_WAYPOINTS waypoints). The host makes it once per race
// and every car of the race maps that one block read-only, instead of each
// car's process building a copy of its own (12 bytes a waypoint: 120 MB for
// a 10,000-waypoint course of 1,000 laps). A plug-in that writes to it
// faults, its own fault; one that makes its pages writable writes a private
// copy of them, never what another car is shown.
#pragma once

#include <cstddef>

#include "karvona/host/plan.h"
#include "karvona/records.h"

namespace karvona::host::detail {

class WaypointWindow {
public:
    // The host's: made and filled, read-only from then on. Throws
    // std::runtime_error, naming the bytes, when it cannot be made.
    explicit WaypointWindow(const RacePlan& race);
#if defined(_WIN32)
    // In the car's process: the host's window, through the read-only handle
    // of its file mapping that the process inherited (owned).
    WaypointWindow(const RacePlan& race, void* mapping);
    // The read-only handle the car's process inherits.
    void* mapping() const { return mapping_; }
#else
    // In the process that forks the car's: the host's window from its
    // memory file (owned; Linux).
    WaypointWindow(const RacePlan& race, int fd);
    // The sealed memory file (Linux), -1 where there is none.
    int handle() const { return fd_; }
    // Whether the next fork's child maps it: the cars of its race only, when
    // the host forks them itself.
    void inherit(bool inherited) const;
#endif
    ~WaypointWindow();
    WaypointWindow(const WaypointWindow&) = delete;
    WaypointWindow& operator=(const WaypointWindow&) = delete;

    // The waypoints; null in the host on Windows, which does not map them.
    const WAYPOINT* data() const { return waypoints_; }
    std::size_t size() const { return count_; }

private:
    std::size_t count_ = 0;
    const WAYPOINT* waypoints_ = nullptr;
#if defined(_WIN32)
    void* mapping_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace karvona::host::detail

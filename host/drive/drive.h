// One car's drive, as its child process runs it: load the plug-in, make the
// calls of the contract in order, step the car, and record everything into
// the shared DriveBlock as it goes. The host side turns that record back
// into the car's result, whatever way the child ended.
#pragma once

#include <filesystem>

#include "drive_record.h"
#include "waypoint_window.h"
#include "karvona/host/plan.h"
#include "karvona/host/race.h"

namespace karvona::host::detail {

// Drives `car` of `race` to its end in this process. `load_from` is the
// plug-in as this process reaches it (absolute once the working directory
// has moved to the car's folder); `window` the race's waypoints
// (waypoint_window.h). Standard output is flushed after every call into the
// plug-in.
void drive_car(const RacePlan& race, const CarPlan& car, const std::filesystem::path& load_from, DriveBlock& block,
               const WaypointWindow& window);

// How the car's process ended, as the host saw it.
struct Ending {
    enum Kind { Exited, Signalled, Hung, OutOfTime, NotStarted } kind = Exited;
    int code = 0;        // exit status or signal number
    std::string reason;  // NotStarted: why
    double wall_timeout = 0.0;
};

// The car's result from its record and its ending: its figures from the
// host's own drive of its outputs into `own_block` (host_block(race), had
// before the car started), and the fault that ended it, if any. Also writes
// the car's telemetry file from that drive (cut at `log_limit`, 0: none).
CarResult car_result(const RacePlan& race, const CarPlan& car, DriveBlock& block, DriveBlock& own_block,
                     const Ending& ending, std::uint64_t log_limit = 0);

// The host's part of a car's end, however it ended: its private copy of the
// plug-in removed, its logs noted where the log limit cut them.
void remove_copy(const CarPlan& car);
void finish_logs(const CarPlan& car, std::uint64_t log_limit);

}  // namespace karvona::host::detail

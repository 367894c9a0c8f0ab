// The host's own drive of a car: the car model run again, in the host, on
// the outputs the car's controller returned (its process's output log) and
// its tuning pair, into a block of the host's own. Every figure of the car's
// result is read from that block; the car's process's record is only
// compared with it, so a plug-in that writes its own record forges nothing
// and is caught.
#pragma once

#include "drive/drive_record.h"
#include "drive/telemetry_rows.h"
#include "karvona/host/plan.h"

namespace karvona::host::detail {

struct Redrive {
    // 0 when the car's record agrees with the host's drive; otherwise the
    // step of the record (its last) at which they disagree, 1 at least.
    long changed_at = 0;
};

// Re-drives the car of `car_block` into `own` (host_block(race)). `torn`: the
// car's process was ended from outside, perhaps while it wrote a step's
// figures, so a record caught half-way through a step is not held against it.
// With `telemetry`, a row per step goes there, with the values of `debug`'s
// columns the car's debug channel showed.
Redrive redrive(const RacePlan& race, DriveBlock& car_block, DriveBlock& own, bool torn,
                TelemetryRows* telemetry = nullptr, const DebugChannel* debug = nullptr);

}  // namespace karvona::host::detail

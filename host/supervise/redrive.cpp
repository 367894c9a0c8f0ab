#include "redrive.h"

#include <algorithm>
#include <cstring>

#include "drive/drive_model.h"

namespace karvona::host::detail {

namespace {

// Byte for byte: both tallies started zero-filled and were written field by
// field by the same code, so equal drives have equal bytes (a -0 is not a 0).
bool same_bytes(const void* a, const void* b, std::size_t size) { return std::memcmp(a, b, size) == 0; }

bool same_drive(DriveBlock& theirs, DriveBlock& own) {
    const DriveTally& a = theirs.record();
    const DriveTally& b = own.record();
    if (!same_bytes(&a, &b, sizeof(DriveTally))) return false;
    // The counts agree (they are part of the tally) and are the host's own.
    if (!same_bytes(theirs.lap_times(), own.lap_times(), static_cast<std::size_t>(b.lap_count) * sizeof(double)))
        return false;
    for (int i = 0; i < b.sector_count; ++i) {
        const SectorTime& x = theirs.sectors()[i];
        const SectorTime& y = own.sectors()[i];
        if (!same_bytes(&x.time, &y.time, sizeof x.time) || x.lap != y.lap) return false;
    }
    return true;
}

}  // namespace

Redrive redrive(const RacePlan& race, DriveBlock& car_block, DriveBlock& own, bool torn, TelemetryRows* telemetry,
                const DebugChannel* debug) {
    const DriveRecord& theirs = car_block.record();
    Redrive result;
    // The steps it says it completed, each with its outputs in the log, and
    // the one a strict race says ended it.
    const long logged = theirs.steps + (theirs.strict_fault != 0 ? 1 : 0);
    const long steps = std::clamp(logged, 0L, static_cast<long>(car_block.output_capacity()));
    if (theirs.tuned != 0) {
        DriveModel model(race, own, telemetry);
        model.start(theirs.torque_balance, theirs.brake_balance);
        const bool shown = telemetry != nullptr && debug != nullptr && debug->exported;
        // The columns are named by the first step's call, whether or not its row comes.
        if (shown && steps > 0) telemetry->name_debug_columns(debug->values);
        for (long step = 0; step < steps && !model.over(); ++step) {
            const bool row = shown && static_cast<std::size_t>(step) < car_block.debug_capacity();
            model.step(step, car_block.outputs()[step], row ? &car_block.debug_rows()[step] : nullptr);
        }
    }
    if (torn && theirs.updating != 0) return result;
    if (!same_drive(car_block, own)) result.changed_at = std::max(1L, std::max(steps, own.record().steps));
    return result;
}

}  // namespace karvona::host::detail

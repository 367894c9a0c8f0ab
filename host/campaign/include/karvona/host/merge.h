// The parts of a sharded run (karvona-race ... --shard K/N --json FILE),
// read back as the races of the whole run. A part is trusted in nothing:
// its header must be a part of the run the others claim, its races exactly
// its courses raced by the run's plug-ins with the run's settings, and its
// figures ones a car could have; any fault names the file and the field.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "karvona/host/race.h"
#include "karvona/host/tournament.h"

namespace karvona::host {

// Reads every part, checks it and hands each race of the run to `race`, in
// the run's order, one at a time: the parts are read piece by piece and never
// held whole, whatever their number and size. Returns the campaign's
// generation (none for a tournament). Throws std::runtime_error
// "<file>: <field>: <why>" for a part at fault (before `race` sees a race of
// that part's at fault), "merge: part K/N is missing" for a run not whole.
std::optional<Generation> read_run_parts(const std::vector<std::string>& files,
                                         const std::function<void(const RaceResult&)>& race);

}  // namespace karvona::host

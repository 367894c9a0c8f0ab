// The parts of a sharded run (karvona-race ... --shard K/N --json FILE),
// read back as the races of the whole run. A part is trusted in nothing:
// its header must be a part of the run the others claim, its races exactly
// its courses raced by the run's plug-ins with the run's settings, and its
// figures ones a car could have; any fault names the file and the field.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "karvona/host/race.h"
#include "karvona/host/tournament.h"

namespace karvona::host {

struct MergedRun {
    std::optional<Generation> generation;  // a campaign's
    std::vector<RaceResult> races;         // every part's, in the order of the parts
};

// Throws std::runtime_error "<file>: <field>: <why>" for a part at fault,
// "merge: part K/N is missing" for a run not whole.
MergedRun read_run_parts(const std::vector<std::string>& files);

}  // namespace karvona::host

// Batches of races run in parallel. Every race runs in a child process of
// its own: standard output is process-wide, so only a process of its own lets
// a race send what its controllers print to their log files while other races
// run; the working directory (where some controllers write files) is private
// to it as well, and a controller that crashes takes only its own race down.
// Each race is computed exactly as run_race computes it in-process, so the
// results do not depend on how many run at once.
#pragma once

#include <functional>
#include <vector>

#include "karvona/host/race.h"

namespace karvona::host {

// Called in the parent after each race ends, with the number done so far.
using BatchProgress = std::function<void(std::size_t done, std::size_t total)>;

// Runs every race, at most `jobs` at a time (0: one per core), and returns
// the results in the order of `races`. A race whose process dies gives cars
// with `error` set ("crashed: ..."). Where processes cannot be forked the
// races run one after the other in this process.
std::vector<RaceResult> run_batch(const std::vector<RaceSetup>& races, unsigned jobs,
                                  const BatchProgress& progress = {});

// Number of cores, at least 1.
unsigned default_jobs();

}  // namespace karvona::host

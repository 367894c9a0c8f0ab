// Runs cars, each in a child process of its own, and watches them.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "karvona/host/batch.h"

namespace karvona::host::detail {

struct CarJob {
    const RacePlan* race;
    const CarPlan* car;
};

// Where the cars stand, for progress lines: what changed since the last
// call, so that a call costs nothing like the number of cars in the batch.
struct CarsStatus {
    std::vector<std::size_t> ended;    // jobs whose result came in since the last call
    std::vector<std::size_t> running;  // jobs driving now
};

// A car's result, handed over by its job's index.
using CarDone = std::function<void(std::size_t job, CarResult&& result)>;

// Drives every job, at most `jobs` at a time, and hands each car's result to
// `done` in the order of `cars`, as soon as it and every one before it are
// made (the supervisor keeps only those waiting for an earlier one). `tick`
// is called on a timer and whenever a car ends. Throws Interrupted after
// SIGINT, SIGTERM or SIGHUP, and whatever `done` throws.
void supervise(const std::vector<CarJob>& cars, const BatchOptions& options,
               const std::function<void(const CarsStatus&)>& tick, const CarDone& done);

}  // namespace karvona::host::detail

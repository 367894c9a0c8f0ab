// Runs cars, each in a child process of its own, and watches them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "karvona/host/batch.h"

namespace karvona::host::detail {

struct CarJob {
    std::shared_ptr<const RacePlan> race;  // kept while the car is the supervisor's
    const CarPlan* car;                    // one of race->cars
};

// Where the cars stand, for progress lines: what changed since the last
// call, so that a call costs nothing like the number of cars in the batch.
struct CarsStatus {
    std::vector<std::size_t> ended;    // jobs whose result came in since the last call
    std::vector<std::size_t> running;  // jobs driving now
};

// Each race as the supervisor comes to it, in order, before any of its cars
// ends (a race without cars too); its cars are the next jobs, in order.
using RaceTaken = std::function<void(const std::shared_ptr<const RacePlan>& race)>;
// A car's result, handed over by its job's index: the cars of every race,
// counted from 0 in order.
using CarDone = std::function<void(std::size_t job, CarResult&& result)>;

// Drives every car of every race of `races`, at most `jobs` at a time,
// taking a race's plan when a car slot frees for its first car (the plans
// are made a few races ahead), and hands each car's result to `done` in
// order, as soon as it and every one before it are made (the supervisor
// keeps only those waiting for an earlier one). `tick` is called on a timer
// and whenever a car ends. Throws Interrupted after SIGINT, SIGTERM or
// SIGHUP, whatever `done` throws, and what planning a race threw once the
// cars of the races before it have ended and their results are handed over.
void supervise(const RaceSource& races, const BatchOptions& options, const std::function<void(const CarsStatus&)>& tick,
               const RaceTaken& taken, const CarDone& done);

}  // namespace karvona::host::detail

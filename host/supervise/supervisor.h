// Runs cars, each in a child process of its own, and watches them.
#pragma once

#include <functional>
#include <vector>

#include "karvona/host/batch.h"

namespace karvona::host::detail {

struct CarJob {
    const RacePlan* race;
    const CarPlan* car;
};

// Where the cars stand, for progress lines.
struct CarsStatus {
    std::vector<bool> ended;    // per job
    std::vector<bool> running;  // per job
};

// Drives every job, at most `jobs` at a time, and returns each car's result
// in the order of `cars`. `tick` is called on a timer and whenever a car
// ends. Throws Interrupted after SIGINT, SIGTERM or SIGHUP.
std::vector<CarResult> supervise(const std::vector<CarJob>& cars, const BatchOptions& options,
                                 const std::function<void(const CarsStatus&)>& tick);

}  // namespace karvona::host::detail

// Batches of races. Every car of every race drives in a supervised child
// process of its own (see supervisor.cpp): a car that crashes, exits or
// hangs ends only its own drive, standard output and the working directory
// are the car's own, and a watchdog ends a call that does not return. Cars
// are ghosts, so a race is the merge of its cars' drives, and the results
// do not depend on how many run at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "karvona/host/plan.h"
#include "karvona/host/race.h"

namespace karvona::host {

struct BatchOptions {
    unsigned jobs = 0;  // cars driving at once; 0: one per core
    Supervision supervision;
};

// Where a batch stands; handed to the progress callback on a timer (a few
// times a second) and whenever a car ends.
struct BatchStatus {
    std::size_t done = 0;  // races ended
    std::size_t total = 0;
    std::vector<std::string> running;  // names of the races with a car driving
    double elapsed = 0.0;              // seconds since the batch started
    double left = -1.0;                // estimated seconds to go, -1 until a car has ended
};
using BatchProgress = std::function<void(const BatchStatus&)>;

// SIGINT, SIGTERM or SIGHUP reached the host during a batch: every car's
// process group has been killed and its private files removed.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signal) : std::runtime_error("interrupted"), signal_(signal) {}
    int signal() const { return signal_; }

private:
    int signal_;
};

// A race's result, handed over by its index in the plan.
using RaceDone = std::function<void(std::size_t race, RaceResult&& result)>;

// The races of a batch, planned as the batch comes to them: `next` is
// called `count` times, for each race in order, a few races ahead of its
// cars' starts and maybe on a thread of the batch's own.
struct RaceSource {
    std::size_t count = 0;  // races
    std::size_t cars = 0;   // cars in all of them, for the time left
    std::function<RacePlan()> next;
};
// Every race of a batch, planned by `planner` as the batch comes to it.
RaceSource race_source(BatchPlanner& planner);

// Runs every race of the source and hands each result to `done` in its
// order, as soon as it and every race before it have ended: the batch
// keeps no more plans than those of the races driving and a few next, and
// no more results than those waiting for an earlier race. What planning a
// race throws is thrown once every race before it has been handed over.
void run_batch(const RaceSource& races, const BatchOptions& options, const BatchProgress& progress,
               const RaceDone& done);

// The same of races planned already.
void run_batch(const std::vector<RacePlan>& races, const BatchOptions& options, const BatchProgress& progress,
               const RaceDone& done);
// Runs every race of the plan and returns the results in its order.
std::vector<RaceResult> run_batch(const std::vector<RacePlan>& races, const BatchOptions& options,
                                  const BatchProgress& progress = {});
// Plans every setup and runs them, `jobs` cars at a time (0: one per core).
std::vector<RaceResult> run_batch(const std::vector<RaceSetup>& races, unsigned jobs);

// A race's result from its plan and its cars' results: the race lasted as
// long as its longest drive.
RaceResult race_result(std::shared_ptr<const RacePlan> plan, std::vector<CarResult> cars);

// Number of cores, at least 1.
unsigned default_jobs();

}  // namespace karvona::host

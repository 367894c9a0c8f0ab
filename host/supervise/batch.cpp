/*
 * Runs races through detail::supervise and hands their results to a callback in the order the
 * races were taken. The streaming run_batch does the work; the vector overloads wrap their plans
 * or setups as its input. While supervise calls back, two views are kept apart: `open` counts
 * ended cars for progress, and `waiting` with `race_cars` puts whole races together.
 */
#include "karvona/host/batch.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <vector>
#include <thread>

#include "supervisor.h"

namespace karvona::host {

unsigned default_jobs() {
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown.
    return n == 0 ? 1 : n;
}

// The source keeps a reference to `planner`, which must outlive it.
RaceSource race_source(BatchPlanner& planner) {
    return {planner.races(), planner.cars(), [&planner] { return planner.next(); }};
}

void run_batch(const RaceSource& races, const BatchOptions& options, const BatchProgress& progress,
               const RaceDone& done) {
    const auto start = std::chrono::steady_clock::now();
    // The races whose cars have not all ended, by their first car's job (a
    // job's race is the last one from before it), counted as the results
    // come in: a tick costs what changed, not the batch.
    struct Open {
        std::shared_ptr<const RacePlan> plan;
        std::size_t ended = 0;
    };
    std::map<std::size_t, Open> open;
    std::size_t jobs = 0, cars_ended = 0, races_done = 0;
    // With races of 3 and 2 cars the keys are 0 and 3: job 2 finds key 0, job 4 finds key 3. This
    // holds only while the job's race is in `open`, so an entry stays until its last car has
    // ended.
    const auto race_of = [&](std::size_t job) { return std::prev(open.upper_bound(job)); };
    auto tick = [&](const detail::CarsStatus& cs) {
        std::vector<std::size_t> running;
        for (const std::size_t j : cs.running) running.push_back(race_of(j)->first);
        std::sort(running.begin(), running.end());
        running.erase(std::unique(running.begin(), running.end()), running.end());
        BatchStatus status;
        for (const std::size_t first : running) status.running.push_back(open.at(first).plan->name());
        for (const std::size_t j : cs.ended) {
            ++cars_ended;
            const auto at = race_of(j);
            if (++at->second.ended < at->second.plan->cars.size()) continue;
            ++races_done;
            open.erase(at);
        }
        if (!progress) return;
        status.total = races.count;
        status.done = races_done;
        status.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Takes the cars left to need the same average time: 10 of 40 ended after 20 s gives 60 s
        // left. With none ended there is nothing to divide by.
        if (cars_ended > 0)
            status.left =
                status.elapsed * static_cast<double>(races.cars - cars_ended) / static_cast<double>(cars_ended);
        progress(status);
    };
    // The cars come in their order, so a race is whole with its last car.
    std::deque<std::shared_ptr<const RacePlan>> waiting;  // taken, result not handed over yet
    std::vector<CarResult> race_cars;
    std::size_t race = 0;
    const auto race_ended = [&] {
        // A loop, since handing over one race can release races without cars queued behind it:
        // they match the emptied `race_cars` at once.
        while (!waiting.empty() && race_cars.size() == waiting.front()->cars.size()) {
            done(race++, race_result(std::move(waiting.front()), std::move(race_cars)));
            waiting.pop_front();
            race_cars.clear();
        }
    };
    detail::supervise(
        races, options, tick,
        [&](const std::shared_ptr<const RacePlan>& plan) {
            // In `open`, a race without cars would share its key with the next race and no ending
            // car would close it, so it counts as done here.
            if (plan->cars.empty()) {
                ++races_done;
            } else {
                open[jobs] = {plan, 0};
                jobs += plan->cars.size();
            }
            waiting.push_back(plan);
            race_ended();  // a race without cars
        },
        [&](std::size_t, CarResult&& car) {
            race_cars.push_back(std::move(car));
            race_ended();
        });
}

void run_batch(const std::vector<RacePlan>& races, const BatchOptions& options, const BatchProgress& progress,
               const RaceDone& done) {
    std::size_t cars = 0;
    for (const RacePlan& race : races) cars += race.cars.size();
    std::size_t next = 0;
    run_batch(RaceSource{races.size(), cars, [&] { return races[next++]; }}, options, progress, done);
}

std::vector<RaceResult> run_batch(const std::vector<RacePlan>& races, const BatchOptions& options,
                                  const BatchProgress& progress) {
    std::vector<RaceResult> out;
    out.reserve(races.size());
    // Results come in race order, so appending keeps out[i] the result of races[i].
    run_batch(races, options, progress, [&](std::size_t, RaceResult&& race) { out.push_back(std::move(race)); });
    return out;
}

std::vector<RaceResult> run_batch(const std::vector<RaceSetup>& races, unsigned jobs) {
    std::vector<RacePlan> plans;
    plans.reserve(races.size());
    for (const RaceSetup& setup : races) plans.push_back(plan_race(setup));
    BatchOptions options;
    options.jobs = jobs;
    return run_batch(plans, options);
}

}  // namespace karvona::host

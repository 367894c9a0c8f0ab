#include "karvona/host/batch.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "supervisor.h"

namespace karvona::host {

unsigned default_jobs() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

void run_batch(const std::vector<RacePlan>& races, const BatchOptions& options, const BatchProgress& progress,
               const RaceDone& done) {
    std::vector<detail::CarJob> cars;
    std::vector<std::size_t> race_of;
    for (std::size_t i = 0; i < races.size(); ++i) {
        for (const CarPlan& car : races[i].cars) {
            cars.push_back({&races[i], &car});
            race_of.push_back(i);
        }
    }
    const auto start = std::chrono::steady_clock::now();
    // Counted as the results come in: a tick costs what changed, not the batch.
    std::vector<std::size_t> ended(races.size(), 0);
    std::size_t cars_ended = 0, races_done = 0;
    auto tick = [&](const detail::CarsStatus& cs) {
        if (!progress) return;
        for (const std::size_t j : cs.ended) {
            ++cars_ended;
            if (++ended[race_of[j]] == races[race_of[j]].cars.size()) ++races_done;
        }
        std::vector<std::size_t> running;
        for (const std::size_t j : cs.running) running.push_back(race_of[j]);
        std::sort(running.begin(), running.end());
        running.erase(std::unique(running.begin(), running.end()), running.end());
        BatchStatus status;
        status.total = races.size();
        status.done = races_done;
        for (const std::size_t i : running) status.running.push_back(races[i].name());
        status.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (cars_ended > 0)
            status.left =
                status.elapsed * static_cast<double>(cars.size() - cars_ended) / static_cast<double>(cars_ended);
        progress(status);
    };
    // The cars come in their order, so a race is whole with its last car.
    std::vector<CarResult> race_cars;
    std::size_t race = 0;
    const auto race_ended = [&] {
        while (race < races.size() && race_cars.size() == races[race].cars.size()) {
            done(race, race_result(std::make_shared<const RacePlan>(races[race]), std::move(race_cars)));
            race_cars.clear();
            ++race;
        }
    };
    race_ended();  // races without cars
    detail::supervise(cars, options, tick, [&](std::size_t, CarResult&& car) {
        race_cars.push_back(std::move(car));
        race_ended();
    });
}

std::vector<RaceResult> run_batch(const std::vector<RacePlan>& races, const BatchOptions& options,
                                  const BatchProgress& progress) {
    std::vector<RaceResult> out;
    out.reserve(races.size());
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

/*
 * Runs a single race as a batch of one, and builds a race's result from its plan and its cars'
 * results.
 */
#include "karvona/host/race.h"

#include <algorithm>

#include "karvona/host/batch.h"
#include "karvona/host/course.h"
#include "karvona/host/option_checks.h"

namespace karvona::host {

double automatic_time_limit(const Track& track, int laps) {
    // An approach of 100 and 3 laps of 1000 give 30 + 3100 / 5 = 650, unless kMaxRaceTime is
    // lower.
    return std::min(kMaxRaceTime, 30.0 + (track.approach_length() + track.lap_length() * std::max(laps, 1)) / 5.0);
}

RaceResult race_result(std::shared_ptr<const RacePlan> plan, std::vector<CarResult> cars) {
    RaceResult result;
    result.track = plan->track.name;
    result.laps = plan->laps;
    result.dt = plan->dt;
    result.max_time = plan->max_time;
    long longest = 0;
    // The car with the most steps sets the duration; without cars it is 0.
    for (const CarResult& c : cars) longest = std::max(longest, c.steps);
    result.duration = static_cast<double>(longest) * plan->dt;
    result.sector_ends = Course(plan->track, plan->laps).sector_ends();
    result.cars = std::move(cars);
    // Moved last, since the lines above still read the plan.
    result.plan = std::move(plan);
    return result;
}

RaceResult run_race(const RaceSetup& setup, const Supervision& supervision) {
    BatchOptions options;
    options.supervision = supervision;
    return run_batch({plan_race(setup)}, options).front();
}

}  // namespace karvona::host

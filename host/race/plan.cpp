/*
 * Turns a race request into a RacePlan whose laps, time limit and output paths are settled.
 * plan_race does this for one race: it resolves the defaults, has them checked, then fills one
 * CarPlan per car. BatchPlanner walks the tracks, and the cars within a track when each races
 * alone, and calls plan_race once per next(). Between calls it keeps the current track and the
 * telemetry paths already given out, so its results depend on call order.
 */
#include "karvona/host/plan.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>

#include "karvona/host/option_checks.h"
#include "karvona/host/path_component.h"
#include "karvona/host/race.h"

namespace fs = std::filesystem;

namespace karvona::host {

fs::path car_folder(const fs::path& race_log_dir, const std::string& label) {
    return race_log_dir / path_component(label);
}

// An empty label falls back to the file's stem, and the first free name among stem, stem-2, stem-3
// is taken. Labels "a", "a", "a-2" in that order become "a", "a-2", "a-2-2".
std::string unique_label(const CarEntry& car, std::set<std::string>& taken) {
    const std::string stem = car.label.empty() ? car.file.stem().string() : car.label;
    std::string label = stem;
    for (int n = 2; !taken.insert(label).second; ++n) label = stem + "-" + std::to_string(n);
    return label;
}

// Labels that already differ come out unchanged, so BatchPlanner can label its cars once and
// plan_race can pass them through here again.
std::vector<CarEntry> labelled(std::vector<CarEntry> cars) {
    std::set<std::string> taken;
    for (CarEntry& car : cars) car.label = unique_label(car, taken);
    return cars;
}

std::string parameter_text(double value) {
    char text[32];
    // to_chars writes the shortest digits that read back as the same double, whatever the locale,
    // and no terminating zero, hence the end from result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string RacePlan::name() const {
    if (cars.size() == 1) return cars.front().label + " on " + track.name;
    return track.name;
}

RacePlan plan_race(const RaceSetup& setup) {
    if (setup.cars.empty()) throw std::invalid_argument("a race needs at least one car");
    if (setup.track.waypoints.size() < 2) throw std::invalid_argument(setup.track.name + ": too few waypoints");
    RacePlan plan;
    plan.track = setup.track;
    plan.car = setup.car;
    plan.laps = setup.laps > 0 ? setup.laps : setup.track.laps;
    plan.dt = setup.dt;
    // Needs plan.laps already settled, since the automatic limit is worked out from it.
    plan.max_time = setup.max_time > 0.0 ? setup.max_time : automatic_time_limit(setup.track, plan.laps);
    const std::string problem =
        check_race(plan.dt, plan.max_time, plan.laps, setup.track.waypoints.size(), setup.track.laps);
    if (!problem.empty()) throw std::invalid_argument(setup.track.name + ": " + problem);
    // The small subtraction absorbs rounding in the division: a quotient of 3.0000000000000004
    // gives 3 steps, not 4, while 2.5 still gives 3.
    plan.max_steps = static_cast<long>(std::ceil(plan.max_time / plan.dt - 1e-9));
    plan.waypoints_total = static_cast<int>(setup.track.waypoints.size()) * plan.laps;
    plan.keep_trace = setup.keep_trace;
    plan.strict = setup.strict;
    for (CarEntry& entry : labelled(setup.cars)) {
        CarPlan car;
        car.label = std::move(entry.label);
        car.file = std::move(entry.file);
        car.load_from = car.file;
        car.parameters = std::move(entry.parameters);
        if (!setup.log_dir.empty()) {
            car.folder = car_folder(setup.log_dir, car.label);
            car.stdout_log = car.folder / "stdout.log";
            car.stderr_log = car.folder / "stderr.log";
            // A copy in the car's folder: files a controller writes beside
            // its library land there. A missing file is loaded as asked, to
            // be reported by the loader.
            std::error_code ec;
            if (fs::is_regular_file(car.file, ec)) car.load_from = car.folder / car.file.filename();
        }
        if (!setup.telemetry_dir.empty())
            car.telemetry = setup.telemetry_dir / (path_component(setup.track.name + "_" + car.label) + ".csv");
        plan.cars.push_back(std::move(car));
    }
    return plan;
}

TrackList track_list(std::vector<Track> tracks) {
    auto held = std::make_shared<const std::vector<Track>>(std::move(tracks));
    // The lambda shares ownership of the vector, so the tracks outlive this call, and copying the
    // lambda copies no tracks.
    return {held->size(), [held](std::size_t i) { return (*held)[i]; }};
}

BatchPlanner::BatchPlanner(BatchRequest request) : request_(std::move(request)) {
    request_.cars = labelled(std::move(request_.cars));
}

std::size_t BatchPlanner::races() const {
    return request_.each_alone ? request_.tracks.count * request_.cars.size() : request_.tracks.count;
}

std::size_t BatchPlanner::cars() const { return request_.tracks.count * request_.cars.size(); }

RacePlan BatchPlanner::next() {
    const std::size_t per_track = request_.each_alone ? request_.cars.size() : 1;
    // With four cars each racing alone, next_ = 5 gives track 1, car 1: a track's cars all come
    // before the next track.
    const std::size_t track = next_ / per_track;
    const std::size_t car = next_ % per_track;
    ++next_;
    if (track != track_index_) {
        track_ = request_.tracks.make(track);
        track_index_ = track;
    }
    RaceSetup setup;
    // Copies the request's common settings, the full car list among them, so it must come before
    // the line that narrows cars to one.
    static_cast<RaceRequest&>(setup) = request_;
    setup.track = track_;
    if (!request_.log_root.empty()) setup.log_dir = request_.log_root / path_component(track_.name);
    if (request_.each_alone) setup.cars = {request_.cars[car]};
    RacePlan plan = plan_race(setup);
    // "<track>_<label>.csv" is one name for track "a" with plug-in "b_c" and
    // track "a_b" with plug-in "c": the later file becomes "a_b_c-2.csv", so
    // no car writes over another's (ordinary names never meet and stay as
    // they are).
    for (CarPlan& c : plan.cars) {
        if (c.telemetry.empty()) continue;
        const fs::path wanted = c.telemetry;
        for (int n = 2; !telemetry_taken_.insert(c.telemetry).second; ++n) {
            // Each try starts again from the wanted name, giving "x-2.csv" and then "x-3.csv", not
            // "x-2-3.csv".
            c.telemetry = wanted;
            c.telemetry.replace_filename(wanted.stem().string() + "-" + std::to_string(n) + ".csv");
        }
    }
    return plan;
}

std::vector<RacePlan> plan_batch(const BatchRequest& request) {
    BatchPlanner planner(request);
    std::vector<RacePlan> plans;
    while (planner.more()) plans.push_back(planner.next());
    return plans;
}

}  // namespace karvona::host

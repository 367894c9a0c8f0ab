#include "karvona/host/plan.h"

#include <charconv>
#include <cmath>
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

std::string unique_label(const CarEntry& car, std::set<std::string>& taken) {
    const std::string stem = car.label.empty() ? car.file.stem().string() : car.label;
    std::string label = stem;
    for (int n = 2; !taken.insert(label).second; ++n) label = stem + "-" + std::to_string(n);
    return label;
}

std::vector<CarEntry> labelled(std::vector<CarEntry> cars) {
    std::set<std::string> taken;
    for (CarEntry& car : cars) car.label = unique_label(car, taken);
    return cars;
}

std::string parameter_text(double value) {
    char text[32];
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
    plan.max_time = setup.max_time > 0.0 ? setup.max_time : automatic_time_limit(setup.track, plan.laps);
    const std::string problem =
        check_race(plan.dt, plan.max_time, plan.laps, setup.track.waypoints.size(), setup.track.laps);
    if (!problem.empty()) throw std::invalid_argument(setup.track.name + ": " + problem);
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

namespace {

// "<track>_<label>.csv" is one name for track "a" with plug-in "b_c" and
// track "a_b" with plug-in "c": the later file becomes "a_b_c-2.csv", so no
// car writes over another's (ordinary names never meet and stay as they are).
void keep_telemetry_files_apart(std::vector<RacePlan>& plans) {
    std::set<fs::path> taken;
    for (RacePlan& plan : plans)
        for (CarPlan& car : plan.cars) {
            if (car.telemetry.empty()) continue;
            const fs::path wanted = car.telemetry;
            for (int n = 2; !taken.insert(car.telemetry).second; ++n) {
                car.telemetry = wanted;
                car.telemetry.replace_filename(wanted.stem().string() + "-" + std::to_string(n) + ".csv");
            }
        }
}

}  // namespace

std::vector<RacePlan> plan_batch(const BatchRequest& request) {
    const std::vector<CarEntry> cars = labelled(request.cars);
    std::vector<RacePlan> plans;
    for (const Track& track : request.tracks) {
        RaceSetup setup;
        static_cast<RaceRequest&>(setup) = request;
        setup.track = track;
        if (!request.log_root.empty()) setup.log_dir = request.log_root / path_component(track.name);
        if (request.each_alone) {
            for (const CarEntry& car : cars) {
                setup.cars = {car};
                plans.push_back(plan_race(setup));
            }
        } else {
            setup.cars = cars;
            plans.push_back(plan_race(setup));
        }
    }
    keep_telemetry_files_apart(plans);
    return plans;
}

}  // namespace karvona::host

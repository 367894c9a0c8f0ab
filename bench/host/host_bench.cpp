// How fast the host races, in car-steps per second and as a multiple of real
// time (simulated race seconds per wall-clock second).
//
// host/trivial:     one race of N cars on the default track, each driven by a
//                   plug-in that does almost nothing; the host's own cost.
// host/all_controllers: one race of every built controller together on the
//                   default track, what they print routed to their logs.
// host/batch_all:   `karvona-race --all`: one race per controller, in
//                   parallel child processes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "karvona/host/batch.h"
#include "karvona/host/race.h"
#include "karvona/host/track.h"

namespace fs = std::filesystem;
using namespace karvona::host;

namespace {

fs::path scratch_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("karvona-host-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

std::vector<fs::path> controllers() {
    std::vector<fs::path> files;
    std::stringstream in(KARVONA_BENCH_CONTROLLERS);
    std::string name;
    while (std::getline(in, name, ','))
        if (!name.empty()) files.push_back(fs::path(KARVONA_BENCH_PLUGIN_DIR) / (name + ".so"));
    return files;
}

void report(benchmark::State& state, long car_steps, double race_seconds) {
    state.counters["car_steps/s"] = benchmark::Counter(static_cast<double>(car_steps), benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(race_seconds, benchmark::Counter::kIsRate);
}

void trivial(benchmark::State& state) {
    RaceSetup setup;
    setup.track = default_track();
    setup.plugins.assign(static_cast<std::size_t>(state.range(0)), fs::path(KARVONA_BENCH_TRIVIAL_PLUGIN));
    setup.max_time = 600.0;  // the trivial driver never finishes: every car runs 18000 steps
    setup.laps = 50;
    long steps = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const RaceResult r = run_race(setup);
        for (const CarResult& c : r.cars) steps += c.steps;
        seconds += r.duration;
    }
    report(state, steps, seconds);
}

void all_controllers(benchmark::State& state) {
    RaceSetup setup;
    setup.track = default_track();
    setup.plugins = controllers();
    setup.log_dir = scratch_dir() / "all";
    long steps = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const RaceResult r = run_race(setup);
        for (const CarResult& c : r.cars) steps += c.steps;
        seconds += r.duration;
    }
    state.counters["cars"] = static_cast<double>(setup.plugins.size());
    report(state, steps, seconds);
}

void batch_all(benchmark::State& state) {
    std::vector<RaceSetup> setups;
    for (const fs::path& file : controllers()) {
        RaceSetup setup;
        setup.track = default_track();
        setup.plugins = {file};
        setup.log_dir = scratch_dir() / "batch";
        setups.push_back(setup);
    }
    long steps = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        for (const RaceResult& r : run_batch(setups, 0)) {
            steps += r.cars[0].steps;
            seconds += r.duration;
        }
    }
    report(state, steps, seconds);
}

}  // namespace

BENCHMARK(trivial)->Name("host/trivial")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(all_controllers)->Name("host/all_controllers")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(batch_all)->Name("host/batch_all")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch_dir(), ec);
    return 0;
}

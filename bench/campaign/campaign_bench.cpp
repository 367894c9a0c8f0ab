// Wall time of a campaign of generated courses, every built controller on
// every course, run the way a user runs it: one `karvona-race --generate N`
// (one race per controller and course, in parallel child processes, one per
// core). Reports the courses per second and the car-steps per second, the
// steps summed from the run's JSON.
//
//   campaign/1000: 1,000 courses x the controllers in build/plugins
//   campaign/100:  the same on 100 courses (start-up and the tail of the batch weigh more)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

void campaign(benchmark::State& state) {
    const fs::path dir =
        fs::temp_directory_path() / ("karvona-campaign-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const fs::path json = dir / "campaign.json";
    const std::string command = "cd '" + dir.string() + "' && '" KARVONA_RACE_EXE "' --generate " +
                                std::to_string(state.range(0)) + " --seed 1 --no-progress --plugins '" +
                                KARVONA_BENCH_PLUGIN_DIR + "' --json '" + json.string() + "' > /dev/null";
    double steps = 0.0, races = 0.0;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("karvona-race failed");
            break;
        }
        state.PauseTiming();
        std::ifstream in(json);
        const nlohmann::json doc = nlohmann::json::parse(in);
        for (const auto& race : doc["races"]) {
            races += 1.0;
            for (const auto& car : race["cars"]) steps += car["steps"].get<double>();
        }
        state.ResumeTiming();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    state.counters["courses/s"] = benchmark::Counter(
        static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["races"] = races / static_cast<double>(state.iterations());
    state.counters["car_steps/s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
}

BENCHMARK(campaign)->Arg(100)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

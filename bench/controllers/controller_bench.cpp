// Cost of one Progress step of every controller, called through the exported
// function pointer as the host calls it, replaying one recorded race. Two
// baselines run in the same process: a plug-in that writes three constants,
// and one atan2 plus one sqrt per step (the least a bearing-steering law does).
//
// The printing controllers write to /dev/null: standard output is redirected
// for the whole run and the report goes to the original standard output.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "karvona/loader/plugin.h"
#include "scripted_race.h"

namespace {

using karvona::loader::Plugin;
using karvona::test::ScriptedRace;

constexpr int kRaceSteps = 6000;

const ScriptedRace& race() {
    static const ScriptedRace instance(ScriptedRace::default_course(), kRaceSteps);
    return instance;
}

// One benchmark iteration is one Progress call; the race restarts (Reset) when
// the recording runs out, outside the timed region.
void run_plugin(benchmark::State& state, const std::string& file) {
    // A private copy: the files a controller writes beside its library (trace
    // files) land in the copy's directory, which goes when the run ends.
    Plugin plugin = Plugin::load(file, Plugin::Copy::Always);
    const std::filesystem::path copy_dir = plugin.loaded_file().parent_path();
    const auto& api = plugin.api();
    api.init();
    api.reset();
    const auto& steps = race().steps();
    std::vector<VEHICLE_CONTEXT> contexts;
    contexts.reserve(steps.size());
    for (const auto& s : steps) contexts.push_back(race().context(s));

    float torque = 0, steer = 0, brakes = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        if (i == contexts.size()) {
            state.PauseTiming();
            api.reset();
            i = 0;
            state.ResumeTiming();
        }
        const auto& s = steps[i];
        brakes = 0.0f;
        api.progress(s.dt, s.t, &contexts[i], &torque, &steer, &brakes);
        benchmark::DoNotOptimize(torque);
        benchmark::DoNotOptimize(steer);
        benchmark::DoNotOptimize(brakes);
        ++i;
    }
    api.cleanup();
    plugin = Plugin::load(KARVONA_BENCH_NULL_PLUGIN, Plugin::Copy::Always);  // unloads the controller
    std::error_code ec;
    std::filesystem::remove_all(copy_dir, ec);
}

void run_atan2_sqrt(benchmark::State& state) {
    const auto& steps = race().steps();
    std::vector<VEHICLE_CONTEXT> contexts;
    for (const auto& s : steps) contexts.push_back(race().context(s));
    std::size_t i = 0;
    for (auto _ : state) {
        if (i == contexts.size()) i = 0;
        const VEHICLE_CONTEXT& ctx = contexts[i];
        double dx = ctx.waypoints[0].x - ctx.x;
        double dy = ctx.waypoints[0].y - ctx.y;
        double bearing = std::atan2(dy, dx);
        double dist = std::sqrt(dx * dx + dy * dy);
        benchmark::DoNotOptimize(bearing);
        benchmark::DoNotOptimize(dist);
        ++i;
    }
}

// The console report, plus a closing table of each step's cost as a ratio to
// the two baselines. Run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true for figures that hold on a
// noisy machine: the table then uses each benchmark's median.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median stands for the benchmark; otherwise its one run.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single) results_.emplace_back(run.run_name.function_name, run.GetAdjustedRealTime());
        }
    }

    void Finalize() override {
        benchmark::ConsoleReporter::Finalize();
        std::sort(results_.begin(), results_.end());
        double null_ns = find("baseline/null_plugin"), math_ns = find("baseline/atan2_sqrt");
        std::ostream& out = GetOutputStream();
        out << "\n| controller | ns per step | x null plug-in | x atan2+sqrt |\n|---|---:|---:|---:|\n";
        char line[200];
        for (const auto& [name, ns] : results_) {
            if (name.rfind("controller/", 0) != 0) continue;
            std::snprintf(line, sizeof line, "| %s | %.1f | %.1f | %.1f |\n", name.c_str() + 11, ns,
                          ns / null_ns, ns / math_ns);
            out << line;
        }
        out.flush();
    }

private:
    double find(const std::string& name) const {
        for (const auto& [n, ns] : results_)
            if (n == name) return ns;
        return 0.0;
    }
    std::vector<std::pair<std::string, double>> results_;
};

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) parts.push_back(item);
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    // Settings and working files of the controllers stay out of the user's
    // configuration and the current directory.
    char work_pattern[] = "/tmp/karvona-bench-XXXXXX";
    const std::filesystem::path work_dir = mkdtemp(work_pattern);
    setenv("XDG_CONFIG_HOME", work_dir.c_str(), 1);
    std::filesystem::current_path(work_dir);

    // Keep the real standard output for the report; send fd 1 to /dev/null.
    std::fflush(stdout);
    int report_fd = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    std::ofstream report("/proc/self/fd/" + std::to_string(report_fd));

    benchmark::RegisterBenchmark("baseline/null_plugin", run_plugin, std::string(KARVONA_BENCH_NULL_PLUGIN));
    benchmark::RegisterBenchmark("baseline/atan2_sqrt", run_atan2_sqrt);
    for (const std::string& name : split(KARVONA_BENCH_CONTROLLERS))
        benchmark::RegisterBenchmark(("controller/" + name).c_str(), run_plugin,
                                     std::string(KARVONA_BENCH_PLUGIN_DIR) + "/" + name + ".so");

    benchmark::Initialize(&argc, argv);
    RatioReporter console;
    console.SetOutputStream(&report);
    console.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(work_dir, ec);
    return 0;
}

// Cost of one Progress step of every controller, called through the exported
// function pointer as the host calls it, replaying one recorded race. Two
// baselines run in the same process: a plug-in that writes three constants,
// and one atan2 plus one sqrt per step (the least a bearing-steering law does).
//
// The printing controllers write to /dev/null: standard output is redirected
// for the whole run and the report goes to the original standard output;
// their flushes stay as they are. brovik races twice: with its settings'
// defaults (no trace) and as "brovik_log2" with LogLevel 2 (trace and report
// rows into the scratch directory).
//
// --before=DIR also races the plug-ins of DIR (an earlier build's plugins/
// folder, e.g. the tree before a change) as "before/<name>" in the same run,
// and the table shows each controller's step as a ratio to its "before".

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

// The per-user settings the plug-ins read at Init: the scratch directory's
// (defaults), or one whose brovik.ini asks for LogLevel 2.
struct Settings {
    std::string config_home;
};

// One benchmark iteration is one Progress call; the race restarts (Reset) when
// the recording runs out, outside the timed region.
void run_plugin(benchmark::State& state, const std::string& file, const Settings& settings) {
    setenv("XDG_CONFIG_HOME", settings.config_home.c_str(), 1);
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
        bool any_before = false;
        for (const auto& result : results_) any_before = any_before || result.first.rfind("before/", 0) == 0;
        out << "\n| controller | ns per step | x null plug-in | x atan2+sqrt |"
            << (any_before ? " before, ns | x before |\n|---|---:|---:|---:|---:|---:|\n" : "\n|---|---:|---:|---:|\n");
        char line[200];
        for (const auto& [name, ns] : results_) {
            if (name.rfind("controller/", 0) != 0) continue;
            const std::string controller = name.substr(11);
            std::snprintf(line, sizeof line, "| %s | %.1f | %.1f | %.1f |", controller.c_str(), ns, ns / null_ns,
                          ns / math_ns);
            out << line;
            if (any_before) {
                const double before_ns = find("before/" + controller);
                if (before_ns > 0) std::snprintf(line, sizeof line, " %.1f | %.2f |", before_ns, ns / before_ns);
                else std::snprintf(line, sizeof line, " | |");
                out << line;
            }
            out << "\n";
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

// A settings folder whose brovik.ini turns on the trace and the report.
std::string log_level2_settings(const std::filesystem::path& work_dir) {
    const std::filesystem::path home = work_dir / "log2-config";
    std::filesystem::create_directories(home / "Tindrel");
    std::ofstream ini(home / "Tindrel" / "brovik.ini");
    ini << "[Log]\nLogLevel=2\nReport=" << (work_dir / "KarvWp.txt").string()
        << "\nTraces=" << (work_dir / "KarvTraces.txt").string() << "\n";
    return home.string();
}

// Takes --before=DIR out of the arguments (Google Benchmark rejects flags it
// does not know); empty when absent.
std::string take_before_dir(int& argc, char** argv) {
    std::string dir;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--before=", 0) == 0) dir = arg.substr(9);
        else argv[kept++] = argv[i];
    }
    argc = kept;
    return dir;
}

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
    const Settings defaults{work_dir.string()};
    const Settings log2{log_level2_settings(work_dir)};
    std::filesystem::current_path(work_dir);
    const std::string before_dir = take_before_dir(argc, argv);

    // Keep the real standard output for the report; send fd 1 to /dev/null.
    std::fflush(stdout);
    int report_fd = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    std::ofstream report("/proc/self/fd/" + std::to_string(report_fd));

    benchmark::RegisterBenchmark("baseline/null_plugin", run_plugin, std::string(KARVONA_BENCH_NULL_PLUGIN), defaults);
    benchmark::RegisterBenchmark("baseline/atan2_sqrt", run_atan2_sqrt);
    auto add = [&](const std::string& group, const std::string& dir, const std::string& name) {
        const std::string file = dir + "/" + name + ".so";
        if (!std::filesystem::exists(file)) return;
        benchmark::RegisterBenchmark((group + "/" + name).c_str(), run_plugin, file, defaults);
        if (name == "brovik") benchmark::RegisterBenchmark((group + "/brovik_log2").c_str(), run_plugin, file, log2);
    };
    for (const std::string& name : split(KARVONA_BENCH_CONTROLLERS)) {
        add("controller", KARVONA_BENCH_PLUGIN_DIR, name);
        if (!before_dir.empty()) add("before", before_dir, name);
    }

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

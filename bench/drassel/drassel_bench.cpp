// Cost of one drassel step, called through the loader as the host calls it,
// in a 10-waypoint race and a 10,000-waypoint race of the same shape (every
// leg alike, the same number of steps per leg). The route table is kept up to
// date incrementally, so the cost of a step must not depend on the length of
// the race: the run ends with the ratio of the two, and fails when it exceeds
// 1.2 or when any step after the table's construction touched the heap.
//
// The heap is watched through this executable's malloc family, which the
// plug-in binds to (directly and through operator new).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "heap_watch.h"
#include "karvona/loader/plugin.h"

namespace {

using karvona::loader::Plugin;

constexpr int kShortRace = 10;
constexpr int kLongRace = 10000;
constexpr int kStepsPerLeg = 20;
constexpr float kDt = 1.0f / 30.0f;
constexpr double kMaxRatio = 1.2;
constexpr int kRepetitions = 9;
constexpr double kPi = 3.141592653589793;

// One race as the host presents it: the waypoint storage (with readable
// entries after the last) and the context of every step.
struct Race {
    std::vector<WAYPOINT> storage;
    std::vector<VEHICLE_CONTEXT> steps;
};

// Legs of 40 units turning alternately by +35 and -35 degrees; the car covers
// each leg in kStepsPerLeg steps, weaving a little around its direction.
Race make_race(int waypoints) {
    Race race;
    double x = 100.0, y = 100.0, direction = 0.0;
    const WAYPOINT start{static_cast<float>(x), static_cast<float>(y), 0.0f};
    for (int i = 0; i < waypoints; ++i) {
        direction += i % 2 == 0 ? 35.0 : -35.0;
        x += 40.0 * std::cos(direction * kPi / 180.0);
        y += 40.0 * std::sin(direction * kPi / 180.0);
        race.storage.push_back({static_cast<float>(x), static_cast<float>(y), 0.0f});
    }
    for (int i = 0; i < KARVONA_MIN_READABLE_WAYPOINTS; ++i) race.storage.push_back(race.storage.back());

    WAYPOINT from = start;
    for (int i = 0; i < waypoints; ++i) {
        const WAYPOINT& to = race.storage[static_cast<std::size_t>(i)];
        const double leg = std::atan2(to.y - from.y, to.x - from.x) * 180.0 / kPi;
        for (int k = 1; k <= kStepsPerLeg; ++k) {
            const float f = static_cast<float>(k) / (kStepsPerLeg + 1);
            VEHICLE_CONTEXT ctx{};
            ctx.x = from.x + (to.x - from.x) * f;
            ctx.y = from.y + (to.y - from.y) * f;
            ctx.heading = static_cast<float>(leg + 15.0 * std::sin(0.4 * k));
            ctx.nWpCount = waypoints - i;
            ctx.waypoints = race.storage.data() + i;
            race.steps.push_back(ctx);
        }
        from = to;
    }
    return race;
}

// Heap use seen by the benchmarks, for the verdict at the end.
long g_allocations_after_build = 0;
long g_races = 0;
long g_allocations_at_build = 0;

// One iteration is one whole race: Reset and the first step (which builds
// the route table) run untimed; every later step is timed.
void step_cost(benchmark::State& state, int waypoints) {
    Race race = make_race(waypoints);
    std::vector<VEHICLE_CONTEXT>& contexts = race.steps;
    Plugin plugin = Plugin::load(DRASSEL_BENCH_PLUGIN);
    const auto& api = plugin.api();
    api.init();

    float torque = 0, steer = 0, brakes = 0;
    long timed_steps = 0, after_build = 0, at_build = 0, races = 0;
    for (auto _ : state) {
        api.reset();
        karvona::test::start_watching();
        api.progress(kDt, 0.0f, &contexts[0], &torque, &steer, &brakes);
        at_build += karvona::test::stop_watching().allocations;

        karvona::test::start_watching();
        const auto begin = std::chrono::steady_clock::now();
        for (std::size_t i = 1; i < contexts.size(); ++i) {
            brakes = 0.0f;
            api.progress(kDt, kDt * static_cast<float>(i), &contexts[i], &torque, &steer, &brakes);
            benchmark::DoNotOptimize(torque);
            benchmark::DoNotOptimize(steer);
            benchmark::DoNotOptimize(brakes);
        }
        const auto end = std::chrono::steady_clock::now();
        after_build += karvona::test::stop_watching().allocations;

        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        timed_steps += static_cast<long>(contexts.size()) - 1;
        ++races;
    }
    api.cleanup();

    state.SetItemsProcessed(timed_steps);
    // Seconds per step (shown with its SI prefix).
    state.counters["per_step"] =
        benchmark::Counter(static_cast<double>(timed_steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_at_build"] = benchmark::Counter(static_cast<double>(at_build) / races);
    state.counters["allocs_after_build"] = benchmark::Counter(static_cast<double>(after_build));
    g_allocations_after_build += after_build;
    g_allocations_at_build += at_build;
    g_races += races;
}

// Keeps the per-step time of every run, by benchmark name.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const auto it = run.counters.find("per_step");
            if (it != run.counters.end()) per_step_ns[run.run_name.function_name].push_back(it->second.value * 1e9);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> per_step_ns;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    // The two races' repetitions run interleaved in random order unless the
    // command line says otherwise, so that a burst of load elsewhere on the
    // machine does not land on one race only.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool chosen = false;
    for (int i = 1; i < argc; ++i)
        chosen |= std::string(argv[i]).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    if (!chosen) args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());

    const std::string shortName = "drassel_step/" + std::to_string(kShortRace) + "_waypoints";
    const std::string longName = "drassel_step/" + std::to_string(kLongRace) + "_waypoints";
    for (const auto& [name, waypoints] : {std::pair{shortName, kShortRace}, std::pair{longName, kLongRace}})
        benchmark::RegisterBenchmark(name.c_str(), step_cost, waypoints)->UseManualTime()->Repetitions(kRepetitions);

    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (!karvona::test::heap_watch_available())
        std::printf("heap watch: not available in this build, allocations not checked\n");
    else
        std::printf("heap: %.2f allocations per race at the first step, %ld in all later steps\n",
                    g_races > 0 ? static_cast<double>(g_allocations_at_build) / g_races : 0.0,
                    g_allocations_after_build);
    const auto shortRuns = reporter.per_step_ns.find(shortName);
    const auto longRuns = reporter.per_step_ns.find(longName);
    if (shortRuns == reporter.per_step_ns.end() || longRuns == reporter.per_step_ns.end()) {
        std::printf("per-step ratio: not measured (both races must run)\n");
        return g_allocations_after_build == 0 ? 0 : 1;
    }
    const double shortNs = median(shortRuns->second);
    const double longNs = median(longRuns->second);
    const double ratio = longNs / shortNs;
    std::printf("per step (median of %zu runs): %.2f ns with %d waypoints, %.2f ns with %d waypoints\n",
                shortRuns->second.size(), shortNs, kShortRace, longNs, kLongRace);
    std::printf("ratio %d / %d waypoints: %.3f (limit %.1f)\n", kLongRace, kShortRace, ratio, kMaxRatio);
    const bool ok = ratio <= kMaxRatio && g_allocations_after_build == 0;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

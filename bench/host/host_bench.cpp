// What a car-step costs the host, and how fast it races.
//
// Per car-step (the wall time of one Progress call and everything the host
// does around it), with a plug-in that does almost nothing:
//   host/course/N      one car on a ring of N waypoints (legs of 50 units):
//                      the cost must not grow with the course's length;
//   host/cars/N        N cars in one race on the default track, their output
//                      going to their logs;
//   host/telemetry/T   one car on the default track, with (1) and without (0)
//                      a telemetry file;
//   host/debug/C/T     the telemetry case T with the same plug-in showing C
//                      through its debug channel: 1 the export with nothing
//                      in it, 2 eight values and two marks (with the trace
//                      kept as for the replay page, as are the marks);
//                      against host/telemetry/T;
//   host/minimal_loop  the floor: the same car integration, the indirect
//                      Progress call, the clamping and a waypoint advance,
//                      nothing else, on the default track.
// A race's per-car-step cost is measured as the difference between a long
// race and a short one (the same setup), so loading the plug-in and building
// the road do not count. The `car_step` counter is seconds per car-step, of
// processor time (this process and its children): cars that drive in
// parallel processes still cost what they cost.
//
// Whole races, as a multiple of real time (simulated race seconds per second
// of wall clock):
//   host/all_controllers  every built controller in one race on the default track;
//   host/batch_all        `karvona-race --all`: one race per controller, in parallel.
//
// Compare with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/time.h>

#include "karvona/host/batch.h"
#include "scratch_dir.h"
#include "karvona/host/car.h"
#include "karvona/loader/plugin.h"
#include "karvona/host/race.h"
#include "karvona/host/track.h"

namespace fs = std::filesystem;
using namespace karvona::host;

namespace {

constexpr double kShortRace = 10.0;  // seconds of racing
constexpr double kLongRace = 610.0;

fs::path scratch_dir() { return karvona::bench::scratch_dir("karvona-host-bench"); }

std::vector<fs::path> controllers() {
    std::vector<fs::path> files;
    std::stringstream in(KARVONA_BENCH_CONTROLLERS);
    std::string name;
    while (std::getline(in, name, ','))
        if (!name.empty()) files.push_back(fs::path(KARVONA_BENCH_PLUGIN_DIR) / (name + ".so"));
    return files;
}

// A regular polygon of n waypoints with legs of 50 units (at least 2000 units
// in radius, so that the trivial driver rarely meets the edge), the start 20
// units before the first waypoint.
Track ring(int n) {
    constexpr double kPi = 3.14159265358979323846;
    const double radius = std::max(n * 50.0 / (2.0 * kPi), 2000.0);
    Track t;
    t.name = "ring" + std::to_string(n);
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * kPi * i / n;
        t.waypoints.push_back(WAYPOINT{static_cast<float>(radius * std::cos(a)),
                                       static_cast<float>(radius * std::sin(a)),
                                       static_cast<float>(a * 180.0 / kPi + 90.0)});
    }
    const WAYPOINT& last = t.waypoints.back();
    const WAYPOINT& first = t.waypoints.front();
    const double leg = std::hypot(double(first.x) - last.x, double(first.y) - last.y);
    t.start_x = first.x + (double(last.x) - first.x) * 20.0 / leg;
    t.start_y = first.y + (double(last.y) - first.y) * 20.0 / leg;
    t.start_heading = std::atan2(double(first.y) - t.start_y, double(first.x) - t.start_x) * 180.0 / kPi;
    // Enough laps that the race never runs out of course.
    t.laps = std::max(1, 2000 / n + 1);
    return t;
}

RaceSetup trivial_race(const Track& track, int cars) {
    RaceSetup setup;
    setup.track = track;
    setup.laps = track.laps;
    setup.cars.assign(static_cast<std::size_t>(cars), CarEntry{fs::path(KARVONA_BENCH_TRIVIAL_PLUGIN)});
    return setup;
}

long car_steps(const RaceResult& r) {
    long steps = 0;
    for (const CarResult& c : r.cars) steps += c.steps;
    return steps;
}

// Processor time of this process and of the children it has waited for
// (a race may drive its cars in child processes of their own), and wall time.
struct Clocks {
    double cpu, wall;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); }

Clocks now() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const double cpu =
        seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
    return {cpu, std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()};
}

// Races `setup` for a short and a long time limit and counts only the
// difference: the cost of the extra car-steps, in processor time (the
// benchmark's time; `car_step`) and in wall time (`wall_car_step`, which
// cars driven in parallel make smaller).
void marginal_race(benchmark::State& state, RaceSetup setup) {
    long extra_steps = 0;
    double wall = 0.0;
    for (auto _ : state) {
        setup.max_time = kShortRace;
        const Clocks t0 = now();
        const long short_steps = car_steps(run_race(setup));
        const Clocks t1 = now();
        setup.max_time = kLongRace;
        const long long_steps = car_steps(run_race(setup));
        const Clocks t2 = now();
        state.SetIterationTime((t2.cpu - t1.cpu) - (t1.cpu - t0.cpu));
        wall += (t2.wall - t1.wall) - (t1.wall - t0.wall);
        extra_steps += long_steps - short_steps;
    }
    state.counters["car_step"] =
        benchmark::Counter(static_cast<double>(extra_steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["wall_car_step"] = benchmark::Counter(wall / static_cast<double>(extra_steps));
}

void course(benchmark::State& state) { marginal_race(state, trivial_race(ring(static_cast<int>(state.range(0))), 1)); }

void cars(benchmark::State& state) {
    RaceSetup setup = trivial_race(default_track(), static_cast<int>(state.range(0)));
    setup.laps = 50;  // the trivial driver never finishes
    setup.log_dir = scratch_dir() / ("cars" + std::to_string(state.range(0)));
    marginal_race(state, setup);
}

void telemetry(benchmark::State& state) {
    RaceSetup setup = trivial_race(default_track(), 1);
    setup.laps = 50;
    if (state.range(0) != 0) setup.telemetry_dir = scratch_dir() / "telemetry";
    marginal_race(state, setup);
}

void debug_channel(benchmark::State& state) {
    RaceSetup setup = trivial_race(default_track(), 1);
    setup.cars = {{state.range(0) == 1 ? KARVONA_BENCH_TRIVIAL_DEBUG_EMPTY : KARVONA_BENCH_TRIVIAL_DEBUG_8_2}};
    setup.laps = 50;
    if (state.range(1) != 0) setup.telemetry_dir = scratch_dir() / "debug";
    marginal_race(state, setup);
}

double within(float value, float low, float high) { return std::isfinite(value) ? std::clamp(value, low, high) : 0.0; }

// The least a host can do per step, on the default track.
void minimal_loop(benchmark::State& state) {
    const Track& track = default_track();
    const karvona::loader::Plugin plugin = karvona::loader::Plugin::load(KARVONA_BENCH_TRIVIAL_PLUGIN);
    const karvona::loader::ControllerApi& api = plugin.api();
    api.init();
    api.reset();
    std::vector<WAYPOINT> window;
    for (int i = 0; i < 50 * static_cast<int>(track.waypoints.size()) + KARVONA_MIN_READABLE_WAYPOINTS; ++i)
        window.push_back(track.waypoints[static_cast<std::size_t>(i) % track.waypoints.size()]);
    const int total = static_cast<int>(window.size()) - KARVONA_MIN_READABLE_WAYPOINTS;
    const double dt = kDefaultTimeStep;
    const long steps = static_cast<long>((kLongRace - kShortRace) / dt);
    long done = 0, passed = 0;
    for (auto _ : state) {
        Car car{CarParams{}};
        car.place(track.start_x, track.start_y, track.start_heading);
        int current = 0;
        float torque = 0.0f, steer = 0.0f, brakes = 0.0f;
        for (long step = 0; step < steps; ++step) {
            const CarState& s = car.state();
            VEHICLE_CONTEXT ctx{};
            ctx.x = static_cast<float>(s.x);
            ctx.y = static_cast<float>(s.y);
            ctx.heading = static_cast<float>(s.heading_deg());
            ctx.nWpCount = total - current;
            ctx.waypoints = window.data() + current;
            ctx.bIsBlocked = s.blocked ? 1 : 0;
            brakes = 0.0f;
            api.progress(static_cast<float>(dt), static_cast<float>(static_cast<double>(step + 1) * dt), &ctx, &torque,
                         &steer, &brakes);
            Commands cmd;
            cmd.torque = within(torque, 0.0f, 1.0f);
            cmd.steer = within(steer, -1.0f, 1.0f);
            cmd.brakes = within(brakes, 0.0f, 1.0f);
            car.step(dt, cmd, nullptr);
            const WAYPOINT& w = window[static_cast<std::size_t>(current)];
            const double dx = car.state().x - w.x, dy = car.state().y - w.y;
            if (dx * dx + dy * dy <= track.pass_radius * track.pass_radius && current + 1 < total) ++current;
        }
        done += steps;
        passed += current;
        benchmark::DoNotOptimize(car.state());
    }
    api.cleanup();
    state.counters["car_step"] =
        benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["waypoints"] = benchmark::Counter(static_cast<double>(passed), benchmark::Counter::kAvgIterations);
}

void report_race(benchmark::State& state, long steps, double race_seconds) {
    state.counters["car_steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(race_seconds, benchmark::Counter::kIsRate);
}

void all_controllers(benchmark::State& state) {
    RaceSetup setup;
    setup.track = default_track();
    for (const fs::path& file : controllers()) setup.cars.push_back({file});
    setup.log_dir = scratch_dir() / "all";
    long steps = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const RaceResult r = run_race(setup);
        steps += car_steps(r);
        seconds += r.duration;
    }
    state.counters["cars"] = static_cast<double>(setup.cars.size());
    report_race(state, steps, seconds);
}

void batch_all(benchmark::State& state) {
    std::vector<RaceSetup> setups;
    for (const fs::path& file : controllers()) {
        RaceSetup setup;
        setup.track = default_track();
        setup.cars = {{file}};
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
    report_race(state, steps, seconds);
}

}  // namespace

BENCHMARK(course)
    ->Name("host/course")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(cars)->Name("host/cars")->Arg(1)->Arg(2)->Arg(8)->Arg(32)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(telemetry)->Name("host/telemetry")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(debug_channel)
    ->Name("host/debug")
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(minimal_loop)->Name("host/minimal_loop")->Unit(benchmark::kMillisecond)->UseRealTime();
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

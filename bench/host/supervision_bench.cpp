// What supervision costs: the wall time of `karvona-race --tournament` and
// `--all` with one supervised child per car, against another karvona-race
// (the previous design, one child per race) given by KARVONA_BASELINE_RACE,
// both on the same plug-in folder; and the start-up of one supervised car
// (fork, shared record, folders and logs, loading, the calls around one step),
// forked by the host and by a fork server, from a small host and a large one.
//
//   KARVONA_BASELINE_RACE=/path/to/old/karvona-race build/bench/host/supervision_bench
//
// Without KARVONA_BASELINE_RACE the baseline runs are skipped. Each command
// runs with its output in a scratch folder; repetitions alternate between the
// two programs, so that both see the same machine. Besides the wall time each
// command reports cpu_ms, the CPU time of it and all its processes per run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "karvona/host/batch.h"
#include "karvona/host/car_starter.h"
#include "scratch_dir.h"
#include "karvona/host/plan.h"
#include "karvona/host/race.h"
#include "karvona/host/track.h"

namespace fs = std::filesystem;
using namespace karvona::host;

namespace {

fs::path scratch_dir() { return karvona::bench::scratch_dir("karvona-supervision-bench"); }

// Runs `program` with `args` in the scratch folder, its output discarded; its
// exit status. Adds the CPU seconds it and the processes it waited for used.
int run(const std::string& program, const std::vector<std::string>& args, double& cpu_seconds) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const fs::path dir = scratch_dir();  // made here, before the fork, so it is made once
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cpu_seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* baseline() { return std::getenv("KARVONA_BASELINE_RACE"); }

void command(benchmark::State& state, const std::string& program, const std::vector<std::string>& batch) {
    std::vector<std::string> args = batch;
    args.insert(args.end(), {"--plugins", KARVONA_BENCH_PLUGIN_DIR, "--no-progress", "--json", "out.json"});
    double cpu = 0.0;
    for (auto _ : state) {
        const int status = run(program, args, cpu);
        if (status != 0) {
            state.SkipWithError(("exit status " + std::to_string(status)).c_str());
            break;
        }
    }
    // CPU time of the command and all its processes, per run: less disturbed by a busy machine.
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000.0, benchmark::Counter::kAvgIterations);
}

void supervised(benchmark::State& state, const std::vector<std::string>& batch) {
    command(state, KARVONA_BENCH_RACE_EXE, batch);
}

void per_race(benchmark::State& state, const std::vector<std::string>& batch) {
    if (baseline() == nullptr) {
        state.SkipWithError("set KARVONA_BASELINE_RACE to the karvona-race to compare with");
        for (auto _ : state) {
        }
        return;
    }
    command(state, baseline(), batch);
}

// One car of the trivial plug-in driving one step: the fixed cost of a
// supervised car, from a host holding `host_mb` megabytes more (touched, so
// they are mapped), its car forked by the host itself or by a fork server
// started before (`fork_server`): with a fork server the start does not grow
// with the host.
void car_start(benchmark::State& state) {
    std::unique_ptr<CarStarter> starter;
    if (state.range(1) != 0) starter = std::make_unique<CarStarter>();
    std::vector<char> ballast(static_cast<std::size_t>(state.range(0)) << 20, 1);
    benchmark::DoNotOptimize(ballast.data());
    RaceSetup setup;
    setup.track = default_track();
    setup.cars = {{fs::path(KARVONA_BENCH_TRIVIAL_PLUGIN)}};
    setup.max_time = setup.dt;
    setup.log_dir = scratch_dir() / "start";
    const RacePlan plan = plan_race(setup);
    BatchOptions options;
    options.jobs = 1;
    for (auto _ : state) {
        const std::vector<RaceResult> r = run_batch({plan}, options);
        if (r[0].cars[0].steps != 1) state.SkipWithError(r[0].cars[0].error.c_str());
    }
}

}  // namespace

BENCHMARK_CAPTURE(supervised, tournament, std::vector<std::string>{"--tournament"})
    ->Name("tournament/per_car")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(10);
BENCHMARK_CAPTURE(per_race, tournament, std::vector<std::string>{"--tournament"})
    ->Name("tournament/per_race")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(10);
BENCHMARK_CAPTURE(supervised, all, std::vector<std::string>{"--all"})
    ->Name("all/per_car")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(5);
BENCHMARK_CAPTURE(per_race, all, std::vector<std::string>{"--all"})
    ->Name("all/per_race")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(5);
BENCHMARK(car_start)
    ->Name("car_start")
    ->ArgNames({"host_mb", "fork_server"})
    ->ArgsProduct({{0, 500}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch_dir(), ec);
    return 0;
}

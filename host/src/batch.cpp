/*
 * Runs a list of races and returns one result per race, in the order of the input. Where fork is
 * available, run_batch starts up to `jobs` child processes; each child runs one race and writes
 * its result as MessagePack into a private temporary folder. The parent waits for children, and
 * collect turns each exit status and file back into a RaceResult. A race that throws, or a child
 * that dies, becomes a result whose cars carry the error. On Windows the races run one after
 * another in this process.
 */
#include "karvona/host/batch.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "karvona/host/path_component.h"
#include "karvona/host/report.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#define KARVONA_HAVE_FORK 1
#endif

namespace fs = std::filesystem;

namespace karvona::host {

// hardware_concurrency() may return 0 when the count is unknown; 1 keeps run_batch able to start a
// race at all.
unsigned default_jobs() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

namespace {

// Builds a result shaped like that of a real race, with one car per plug-in in the same order, so
// that reports can treat it like the others. Zero laps or a zero time limit in the setup are
// replaced by the track's laps and the automatic limit.
RaceResult failed_race(const RaceSetup& setup, const std::string& reason) {
    RaceResult race;
    race.track = setup.track.name;
    race.laps = setup.laps > 0 ? setup.laps : setup.track.laps;
    race.dt = setup.dt;
    race.max_time = setup.max_time > 0.0 ? setup.max_time : automatic_time_limit(setup.track, race.laps);
    for (std::size_t i = 0; i < setup.plugins.size(); ++i) {
        const fs::path& file = setup.plugins[i];
        CarResult car;
        car.file = file.string();
        car.label = i < setup.labels.size() && !setup.labels[i].empty() ? setup.labels[i] : file.stem().string();
        car.controller = car.label;
        car.error = reason;
        race.cars.push_back(car);
    }
    return race;
}

RaceResult run_guarded(const RaceSetup& setup) {
    try {
        return run_race(setup);
    } catch (const std::exception& e) {
        return failed_race(setup, e.what());
    }
}

#if KARVONA_HAVE_FORK

// Where a race's controllers run: the car's own folder for a race of one
// car, the race's log folder otherwise.
fs::path working_dir(const RaceSetup& setup) {
    if (setup.log_dir.empty()) return {};
    if (setup.plugins.size() == 1)
        return setup.log_dir / path_component(setup.labels.empty() || setup.labels[0].empty()
                                                  ? setup.plugins.front().stem().string()
                                                  : setup.labels[0]);
    return setup.log_dir;
}

fs::path make_private_dir() {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path dir = fs::temp_directory_path() /
                       ("karvona-race-" + std::to_string(getpid()) + "-" + std::to_string(entropy() % 1000000));
        std::error_code ec;
        // create_directory returns false for a folder that already exists, so a name in use leads
        // to another random try instead of sharing the folder.
        if (fs::create_directory(dir, ec)) return dir;
    }
    throw std::runtime_error("cannot create a temporary folder for race results");
}

[[noreturn]] void child_main(const RaceSetup& setup, const fs::path& result_file) {
    RaceSetup local = setup;
    // Relative paths are resolved before the working directory changes.
    std::error_code ec;
    for (fs::path& p : local.plugins) p = fs::absolute(p, ec);
    if (!local.log_dir.empty()) local.log_dir = fs::absolute(local.log_dir, ec);
    if (!local.telemetry_dir.empty()) local.telemetry_dir = fs::absolute(local.telemetry_dir, ec);
    const fs::path dir = working_dir(local);
    if (!dir.empty()) {
        fs::create_directories(dir, ec);
        fs::current_path(dir, ec);
    }
    RaceResult result = run_guarded(local);
    // An exception from the race is already inside `result` here, so such a child still exits with
    // 0 and its message travels in the file.
    const std::vector<std::uint8_t> bytes = nlohmann::json::to_msgpack(race_to_json(result, true));
    bool ok = false;
    if (std::FILE* out = std::fopen(result_file.string().c_str(), "wb")) {
        ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        // fclose writes out what is still buffered, so its result counts as much as that of
        // fwrite.
        ok = std::fclose(out) == 0 && ok;
    }
    std::fflush(stdout);
    // _exit skips the exit handlers and static destructors the child inherited from the parent,
    // and does not flush stdio, hence the fflush before it. Status 3 tells collect not to read the
    // file.
    _exit(ok ? 0 : 3);
}

std::string describe_status(int status) {
    if (WIFSIGNALED(status)) return "crashed: signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "race process ended with status " + std::to_string(WEXITSTATUS(status));
    return "race process ended abnormally";
}

RaceResult collect(const RaceSetup& setup, const fs::path& result_file, int status) {
    std::ifstream in(result_file, std::ios::binary);
    // The file is read only after a clean exit with status 0; a child that was killed while
    // writing may have left half of one.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && in) {
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            return race_from_json(nlohmann::json::from_msgpack(bytes));
        } catch (const std::exception& e) {
            return failed_race(setup, std::string("unreadable race result: ") + e.what());
        }
    }
    return failed_race(setup, describe_status(status));
}

#endif

}  // namespace

std::vector<RaceResult> run_batch(const std::vector<RaceSetup>& races, unsigned jobs,
                                  const BatchProgress& progress) {
    std::vector<RaceResult> results(races.size());
    if (jobs == 0) jobs = default_jobs();
#if KARVONA_HAVE_FORK
    const fs::path dir = make_private_dir();
    // Maps each live child to the index of its race. Children end in any order, and this index
    // puts each result in its own slot: with 5 races and 2 jobs, race 2 starts as soon as either
    // race 0 or race 1 is done.
    std::map<pid_t, std::size_t> running;
    std::size_t next = 0, done = 0;
    auto result_file = [&](std::size_t i) { return dir / ("race-" + std::to_string(i) + ".msgpack"); };
    // Text still in the stdio buffers would be copied into every child by fork and could then be
    // printed more than once.
    std::fflush(stdout);
    std::fflush(stderr);
    while (done < races.size()) {
        while (next < races.size() && running.size() < jobs) {
            pid_t pid = fork();
            if (pid == 0) child_main(races[next], result_file(next));
            if (pid < 0) {
                results[next] = run_guarded(races[next]);  // no process to be had: run it here
                ++done;
                if (progress) progress(done, races.size());
            } else {
                running[pid] = next;
            }
            ++next;
        }
        if (running.empty()) continue;
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) break;
        auto it = running.find(pid);
        // waitpid(-1) reaps any child of this process, including one that was not started by this
        // loop; such a child must not count as a race.
        if (it == running.end()) continue;
        const std::size_t i = it->second;
        running.erase(it);
        results[i] = collect(races[i], result_file(i), status);
        std::error_code ec;
        fs::remove(result_file(i), ec);
        ++done;
        // The first argument is the number of finished races, not the index of the one that just
        // ended.
        if (progress) progress(done, races.size());
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
#else
    (void)jobs;
    for (std::size_t i = 0; i < races.size(); ++i) {
        results[i] = run_guarded(races[i]);
        if (progress) progress(i + 1, races.size());
    }
#endif
    return results;
}

}  // namespace karvona::host

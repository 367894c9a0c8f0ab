// Cars that misbehave, raced through the command as a user races them: each
// fault ends only its own car, is named with the call, the step and the race
// time, loses nothing up to the last completed step and leaves no process
// or temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "command_run.h"
#include "host_fixtures.h"
#include "karvona/host/batch.h"
#include "karvona/host/car_starter.h"
#include "karvona_test.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace karvona::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string fixture(const std::string& name) {
    return (fs::path(KARVONA_HOST_FIXTURES) / ("fault_" + name + ".so")).string();
}

long read_pid(const fs::path& file) {
    try {
        return std::stol(read_file(file));
    } catch (const std::exception&) {
        return -1;
    }
}

// When the process started (clock ticks after boot), from /proc.
unsigned long long start_time(long pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return std::stoull(field);
}

bool empty_folder(const fs::path& dir) { return fs::is_directory(dir) && fs::is_empty(dir); }

// The last "step N" line a fixture printed, 0 when none.
long last_step_printed(const std::string& log) {
    const std::size_t at = log.rfind("step ");
    return at == std::string::npos ? 0 : std::stol(log.substr(at + 5));
}

const json* car_of(const json& doc, const std::string& label) {
    for (const json& race : doc["races"])
        for (const json& car : race["cars"])
            if (car["label"] == label) return &car;
    return nullptr;
}

struct FaultCase {
    const char* name;
    std::vector<std::string> args;  // besides the plug-ins
    std::string error;
    long steps;    // completed steps when the fault came
    long printed;  // the last "step N" in its log: what the last call printed is flushed
                   // by the child's handler of the crash or of the watchdog's SIGTERM
    bool finished = false;
    bool found_at_end = false;  // a fault the end-of-drive check finds: not after the race
};

const FaultCase kCases[] = {
    {"hang_progress", {"--call-timeout", "1"}, "hung in Progress at step 3 (0:00.10)", 2, 3},
    // Deaf to the watchdog's SIGTERM: killed after the grace, its last call's text unflushed.
    {"hang_deaf", {"--call-timeout", "1"}, "hung in Progress at step 3 (0:00.10)", 2, 2},
    {"hang_init", {"--call-timeout", "1"}, "hung in Init", 0, 0},
    {"slow", {"--call-timeout", "1"}, "hung in Progress at step 1 (0:00.03)", 0, 1},
    {"slow",
     {"--call-timeout", "10", "--wall-timeout", "0.5"},
     "still driving after the wall-clock limit of 0.5 s, in Progress at step 1 (0:00.03)",
     0,
     1},
    {"segv", {}, "SIGSEGV in Progress at step 300 (0:10.00)", 299, 300},
    {"abort", {}, "aborted in Progress at step 12 (0:00.40)", 11, 12},
    {"exit_init", {}, "called exit(0) in Init", 0, 0},
    {"cleanup_crash", {}, "SIGSEGV in Cleanup", 2440, 2440, true},
    {"overrun_4", {}, "wrote past its outputs in Progress at step 1 (0:00.03)", 0, 1},
    {"overrun_12", {}, "wrote past its outputs in Progress at step 1 (0:00.03)", 0, 1},
    // Far from the outputs: found by the whole-page check at the end of the drive.
    {"overrun_far", {}, "wrote past its outputs in Progress by step 2440 (1:21.33)", 2440, 2440, true, true},
    {"print_crash", {}, "SIGSEGV in Progress at step 5 (0:00.17)", 4, 4},
    // A car runs in one process: starting another is refused.
    {"fork", {}, "made a forbidden system call (clone) in Init", 0, 0},
    {"fork_bomb", {}, "made a forbidden system call (clone) in Progress at step 5 (0:00.17)", 4, 5},
    // Threads it may start.
    {"thread", {}, "", 2440, 2440, true},
    // Its record says "finished": the host's own drive of its outputs says otherwise.
    {"forge_record", {}, "its process changed the host's record at step 5 (0:00.17)", 5, 5},
    // Its step counter runs on while it loops: found hung all the same, at the step it is in.
    {"forge_counter", {"--call-timeout", "1"}, "hung in Progress at step 3 (0:00.10)", 2, 3},
    // The host and the car's keeper are out of its reach.
    {"kill_host", {}, "made a forbidden system call (kill) in Progress at step 5 (0:00.17)", 4, 5},
    {"alloc", {"--memory-limit", "256M"}, "out of memory in Progress at step 5 (0:00.17)", 4, 5},
    {"setsid", {}, "made a forbidden system call (clone) in Init", 0, 0},
    // The race's waypoints are mapped read-only.
    {"window_write", {}, "SIGSEGV in Progress at step 5 (0:00.17)", 4, 5},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public testing::TestWithParam<FaultCase> {};

// Races `plugins` in `dir`: JSON, logs and telemetry in their usual places.
CommandRun race_with(const std::vector<std::string>& plugins, const std::vector<std::string>& extra,
                     const TempDir& dir) {
    std::vector<std::string> args = plugins;
    args.insert(args.end(), {"--json", "results.json", "--telemetry", "tel", "--no-progress"});
    args.insert(args.end(), extra.begin(), extra.end());
    return run_command(args, dir);
}

TEST_P(Faults, OnlyTheFaultyCarIsBlamedAndNothingIsLost) {
    const FaultCase& c = GetParam();
    if (std::string(c.name) == "alloc" && kAddressSanitizer)
        GTEST_SKIP() << "no memory limit under AddressSanitizer, whose shadow memory takes terabytes of address space";
    const std::string label = std::string("fault_") + c.name;
    TempDir solo_dir, pair_dir, ferrow_dir;
    const CommandRun solo = race_with({fixture(c.name)}, c.args, solo_dir);
    const CommandRun pair = race_with({fixture(c.name), plugin_file("ferrow").string()}, c.args, pair_dir);
    const CommandRun ferrow = race_with({plugin_file("ferrow").string()}, c.args, ferrow_dir);
    ASSERT_EQ(ferrow.status, 0) << ferrow.err;
    for (const auto* run : {&solo, &pair}) {
        const TempDir& dir = run == &solo ? solo_dir : pair_dir;
        EXPECT_EQ(run->status, c.error.empty() ? 0 : 2) << run->err;
        const json doc = json::parse(read_file(dir.path() / "results.json"));
        const json* car = car_of(doc, label);
        ASSERT_NE(car, nullptr);
        EXPECT_EQ(car->value("error", ""), c.error);
        EXPECT_EQ((*car)["steps"], c.steps);
        EXPECT_EQ((*car)["finished"], c.finished);
        if (!c.error.empty()) {
            ASSERT_TRUE(car->contains("fault"));
            EXPECT_EQ((*car)["fault"]["after_race"], c.finished && !c.found_at_end);
            const std::string call = (*car)["fault"]["call"];
            if (c.error.find("host's record") != std::string::npos) EXPECT_EQ(call, "Progress");
            else EXPECT_NE(c.error.find(call), std::string::npos);
            // The table gives the reason, for this car only.
            EXPECT_NE(run->out.find(c.error), std::string::npos) << run->out;
            EXPECT_EQ(run->out.find("ferrow.so: "), std::string::npos) << run->out;
        }
        // Telemetry and standard output reach the last completed step.
        const fs::path folder = dir.path() / "race-logs" / "default" / label;
        const std::string stdout_log = read_file(folder / "stdout.log");
        EXPECT_EQ(last_step_printed(stdout_log), c.printed);
        if (std::string(c.name) == "print_crash") {
            EXPECT_NE(stdout_log.find("about to crash"), std::string::npos);
        }
        if (c.steps > 0 || std::string(c.name).rfind("overrun", 0) == 0 || std::string(c.name) == "slow") {
            const std::string csv = read_file(dir.path() / "tel" / ("default_" + label + ".csv"));
            EXPECT_EQ(count_of(csv, "\n"), c.steps + 1);
        }
        EXPECT_TRUE(fs::exists(folder / "stderr.log"));
        // Nothing outlives the host: the car's process, what it started, its copy, temporary files.
        EXPECT_FALSE(process_alive(read_pid(folder / "pid")));
        EXPECT_FALSE(fs::exists(folder / (label + ".so")));
        EXPECT_TRUE(empty_folder(command_tmp(dir)));
    }
    // ferrow beside the faulty car drives exactly as it does alone.
    const json alone = json::parse(read_file(ferrow_dir.path() / "results.json"));
    const json beside = json::parse(read_file(pair_dir.path() / "results.json"));
    ASSERT_NE(car_of(beside, "ferrow"), nullptr);
    // (The files are named by their full paths, in the two runs' folders.)
    json ferrow_beside = *car_of(beside, "ferrow"), ferrow_alone = *car_of(alone, "ferrow");
    for (json* car : {&ferrow_beside, &ferrow_alone}) {
        car->erase("log_file");
        car->erase("telemetry_file");
    }
    EXPECT_EQ(ferrow_beside.dump(), ferrow_alone.dump());
    EXPECT_EQ(read_file(pair_dir.path() / "tel" / "default_ferrow.csv"),
              read_file(ferrow_dir.path() / "tel" / "default_ferrow.csv"));
}

INSTANTIATE_TEST_SUITE_P(Host, Faults, testing::ValuesIn(kCases), [](const auto& test) {
    return std::string(test.param.name) + "_" + std::to_string(test.index);
});

// A car's process reaches no other car's record: ferrow, started first and
// driving while the scribbler writes over every shared block it can find,
// drives exactly as alone, and the scribbler's own record no longer counts.
TEST(Supervision, ACarCannotWriteAnotherCarsRecord) {
    TempDir pair_dir, ferrow_dir;
    const CommandRun pair = race_with({plugin_file("ferrow").string(), fixture("scribble")}, {}, pair_dir);
    const CommandRun ferrow = race_with({plugin_file("ferrow").string()}, {}, ferrow_dir);
    EXPECT_EQ(pair.status, 2) << pair.err;
    const json beside = json::parse(read_file(pair_dir.path() / "results.json"));
    const json alone = json::parse(read_file(ferrow_dir.path() / "results.json"));
    const json* scribbler = car_of(beside, "fault_scribble");
    ASSERT_NE(scribbler, nullptr);
    EXPECT_EQ(scribbler->value("error", "").rfind("its process changed the host's record at step ", 0), 0u)
        << scribbler->dump();
    EXPECT_FALSE((*scribbler)["finished"].get<bool>());
    json ferrow_beside = *car_of(beside, "ferrow"), ferrow_alone = *car_of(alone, "ferrow");
    for (json* car : {&ferrow_beside, &ferrow_alone}) {
        car->erase("log_file");
        car->erase("telemetry_file");
    }
    EXPECT_EQ(ferrow_beside.dump(), ferrow_alone.dump());
}

// The race's waypoints are one block its cars share: a car that makes its
// pages writable and writes zeros over them changes only what it is shown
// itself. ferrow, started after it has done so (one car at a time), drives
// exactly as alone.
TEST(Supervision, ACarCannotChangeTheWaypointsAnotherCarIsShown) {
    TempDir pair_dir, ferrow_dir;
    const std::vector<std::string> one_at_a_time = {"--jobs", "1"};
    const CommandRun pair =
        race_with({fixture("window_unprotect"), plugin_file("ferrow").string()}, one_at_a_time, pair_dir);
    const CommandRun ferrow = race_with({plugin_file("ferrow").string()}, one_at_a_time, ferrow_dir);
    ASSERT_EQ(ferrow.status, 0) << ferrow.err;
    const json beside = json::parse(read_file(pair_dir.path() / "results.json"));
    const json alone = json::parse(read_file(ferrow_dir.path() / "results.json"));
    ASSERT_NE(car_of(beside, "fault_window_unprotect"), nullptr);
    // It wrote: the pages were made writable.
    EXPECT_EQ(read_file(pair_dir.path() / "race-logs" / "default" / "fault_window_unprotect" / "stdout.log")
                  .find("mprotect failed"),
              std::string::npos);
    json ferrow_beside = *car_of(beside, "ferrow"), ferrow_alone = *car_of(alone, "ferrow");
    for (json* car : {&ferrow_beside, &ferrow_alone}) {
        car->erase("log_file");
        car->erase("telemetry_file");
    }
    EXPECT_EQ(ferrow_beside.dump(), ferrow_alone.dump());
}

// The telemetry file is the host's: a car's process that writes over it
// (here in Cleanup, its last call) changes nothing in it.
TEST(Supervision, ACarCannotWriteItsTelemetryFile) {
    TempDir attacked, alone;
    const fs::path target = attacked.path() / "tel" / "default_fault_write_file.csv";
    CommandRun with_attack{}, without{};
    {
        const ScopedEnv env("FAULT_TARGET", target.c_str());
        with_attack = race_with({fixture("write_file")}, {}, attacked);
    }
    without = race_with({fixture("write_file")}, {}, alone);
    EXPECT_EQ(with_attack.status, 0) << with_attack.err;
    EXPECT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(read_file(target), read_file(alone.path() / "tel" / "default_fault_write_file.csv"));
}

// A car's process writes only in its own folder: a file of the user's,
// another car's folder and the telemetry folder are refused ("Permission
// denied") and keep what they held; the car races on, and ferrow, started
// before it, drives as alone.
TEST(Supervision, ACarWritesOnlyInItsOwnFolder) {
    TempDir pair_dir, ferrow_dir;
    const fs::path victim = pair_dir.path() / "victim.txt";
    const fs::path outside[] = {victim, pair_dir.path() / "race-logs" / "default" / "ferrow" / "forged.txt",
                                pair_dir.path() / "tel" / "forged.csv"};
    write_file(victim, "mine\n");
    std::string targets = "own.txt";
    for (const fs::path& file : outside) targets += ":" + file.string();
    const std::vector<std::string> one_at_a_time = {"--jobs", "1"};
    CommandRun pair{};
    {
        const ScopedEnv env("FAULT_TARGETS", targets.c_str());
        pair = race_with({plugin_file("ferrow").string(), fixture("write_outside")}, one_at_a_time, pair_dir);
    }
    const CommandRun ferrow = race_with({plugin_file("ferrow").string()}, one_at_a_time, ferrow_dir);
    if (pair.err.find("without the write confinement") != std::string::npos) GTEST_SKIP() << pair.err;
    ASSERT_EQ(pair.status, 0) << pair.err;
    const fs::path folder = pair_dir.path() / "race-logs" / "default" / "fault_write_outside";
    std::string expected = "Init\nown.txt: written\n";
    for (const fs::path& file : outside) expected += file.string() + ": " + std::strerror(EACCES) + "\n";
    const std::string printed = read_file(folder / "stdout.log");
    EXPECT_EQ(printed.substr(0, std::min(printed.size(), expected.size())), expected);
    EXPECT_EQ(read_file(folder / "own.txt"), "forged\n");
    EXPECT_EQ(read_file(victim), "mine\n");
    for (const fs::path& file : outside) EXPECT_EQ(fs::exists(file), file == victim) << file;
    const json beside = json::parse(read_file(pair_dir.path() / "results.json"));
    const json alone = json::parse(read_file(ferrow_dir.path() / "results.json"));
    ASSERT_NE(car_of(beside, "fault_write_outside"), nullptr);
    EXPECT_EQ(car_of(beside, "fault_write_outside")->value("error", ""), "");
    json ferrow_beside = *car_of(beside, "ferrow"), ferrow_alone = *car_of(alone, "ferrow");
    for (json* car : {&ferrow_beside, &ferrow_alone}) {
        car->erase("log_file");
        car->erase("telemetry_file");
    }
    EXPECT_EQ(ferrow_beside.dump(), ferrow_alone.dump());
}

// Waits until `file` exists (the fixture is in its hang by then), at most 10 s.
void wait_for(const fs::path& file) {
    for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(Supervision, AStopSignalDuringAHungRaceEndsEveryChildAndLeavesNoTemporaryFiles) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        TempDir dir;
        const fs::path folder = dir.path() / "race-logs" / "default" / "fault_hang_progress";
        const CommandRun r = run_command(
            {fixture("hang_progress"), plugin_file("ferrow").string(), "--call-timeout", "60", "--no-progress"}, dir,
            [&](pid_t host) {
                wait_for(folder / "pid");
                kill(host, signal);
            });
        EXPECT_EQ(r.signal, signal) << r.status << " " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(process_alive(read_pid(folder / "pid")));
        EXPECT_FALSE(fs::exists(folder / "fault_hang_progress.so"));
        EXPECT_TRUE(empty_folder(command_tmp(dir)));
    }
}

// A host killed outright cannot clean up, but its cars do not outlive it,
// and no telemetry file is left half-written.
TEST(Supervision, ACarEndsWhenItsHostIsKilled) {
    TempDir dir;
    const fs::path folder = dir.path() / "race-logs" / "default" / "fault_hang_progress";
    const CommandRun r =
        run_command({fixture("hang_progress"), "--call-timeout", "60", "--telemetry", "tel", "--no-progress"}, dir,
                    [&](pid_t host) {
                        wait_for(folder / "pid");
                        kill(host, SIGKILL);
                    });
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_TRUE(empty_folder(dir.path() / "tel"));
    const long pid = read_pid(folder / "pid");
    EXPECT_GT(pid, 0);
    for (int i = 0; i < 200 && process_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(process_alive(pid));
}

// The process that forks the cars' processes, killed outright in mid-run:
// the host says so and ends cleanly, the car still driving ended with it, no
// other started, nothing left behind.
TEST(Supervision, AForkServerKilledInMidRunEndsTheRunCleanly) {
    TempDir dir;
    const fs::path folder = dir.path() / "race-logs" / "default" / "fault_hang_progress";
    long server = -1;
    const CommandRun r =
        run_command({fixture("hang_progress"), plugin_file("ferrow").string(), "--jobs", "1", "--call-timeout", "1",
                     "--no-progress"},
                    dir, [&](pid_t host) {
                        wait_for(folder / "pid");
                        // The host's children: the fork server, the keeper of
                        // the cars' groups (started after it) and this car.
                        std::istringstream children(
                            read_file("/proc/" + std::to_string(host) + "/task/" + std::to_string(host) + "/children"));
                        unsigned long long earliest = ~0ULL;
                        for (long pid = 0; children >> pid;) {
                            if (pid == read_pid(folder / "pid")) continue;
                            const unsigned long long started = start_time(pid);
                            if (started < earliest) earliest = started, server = pid;
                        }
                        if (server > 0) kill(static_cast<pid_t>(server), SIGKILL);
                    });
    ASSERT_GT(server, 0) << "no fork server among the host's children";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("karvona-race: the process that starts the cars (" + std::to_string(server) +
                         ") was killed by SIGKILL"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(process_alive(read_pid(folder / "pid")));
    EXPECT_FALSE(process_alive(server));
    EXPECT_FALSE(fs::exists(dir.path() / "race-logs" / "default" / "ferrow" / "stdout.log"));
    EXPECT_FALSE(fs::exists(folder / "fault_hang_progress.so"));
    EXPECT_TRUE(empty_folder(command_tmp(dir)));
}

// With several fork servers (one for every six cars at once), any of them
// killed ends the run as cleanly, once the host next asks it for a car.
TEST(Supervision, OneOfSeveralForkServersKilledInMidRunEndsTheRunCleanly) {
    TempDir dir;
    std::vector<long> servers;
    const CommandRun r = run_command({"--generate", "40", "--jobs", "12", "--no-progress"}, dir, [&](pid_t host) {
        wait_for(dir.path() / "race-logs" / "gen-1-1");
        // The host's children started first: the fork servers, then the keeper and the cars.
        std::istringstream children(
            read_file("/proc/" + std::to_string(host) + "/task/" + std::to_string(host) + "/children"));
        std::vector<std::pair<unsigned long long, long>> by_start;
        for (long pid = 0; children >> pid;) {
            try {
                by_start.emplace_back(start_time(pid), pid);
            } catch (const std::exception&) {
                // a car that has ended since
            }
        }
        std::sort(by_start.begin(), by_start.end());
        for (std::size_t i = 0; i < 2 && i < by_start.size(); ++i) servers.push_back(by_start[i].second);
        if (servers.size() == 2) kill(static_cast<pid_t>(servers[1]), SIGKILL);
    });
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("karvona-race: the process that starts the cars (" + std::to_string(servers[1]) +
                         ") was killed by SIGKILL"),
              std::string::npos)
        << r.err;
    for (const long server : servers) EXPECT_FALSE(process_alive(server));
    EXPECT_TRUE(empty_folder(command_tmp(dir)));
}

TEST(Supervision, ATournamentWithAHungPluginGivesEveryOtherResult) {
    TempDir dir;
    const fs::path plugins = dir.path() / "plugins";
    fs::create_directories(plugins);
    fs::copy_file(recorder_file(), plugins / "alpha.so");
    fs::copy_file(fixture("hang_progress"), plugins / "hangs.so");
    const CommandRun r = run_command({"--tournament", "--plugins", plugins.string(), "--call-timeout", "0.5",
                                      "--max-time", "20", "--json", "results.json", "--no-progress"},
                                     dir);
    EXPECT_EQ(r.status, 2) << r.err;
    const json doc = json::parse(read_file(dir.path() / "results.json"));
    ASSERT_EQ(doc["races"].size(), 10u);
    int hung = 0, raced = 0;
    for (const json& race : doc["races"]) {
        const json& car = race["cars"][0];
        if (car["label"] == "hangs") {
            EXPECT_EQ(car["error"], "hung in Progress at step 3 (0:00.10)");
            ++hung;
        } else {
            EXPECT_FALSE(car.contains("error")) << car.dump();
            EXPECT_GT(car["steps"].get<long>(), 0);
            ++raced;
        }
    }
    EXPECT_EQ(hung, 5);
    EXPECT_EQ(raced, 5);
    EXPECT_NE(r.out.find("error: hangs on oval: hung in Progress at step 3"), std::string::npos) << r.out;
}

TEST(Supervision, ARunawayLogIsCutAtTheLimitWithANote) {
    TempDir dir;
    const CommandRun r =
        run_command({recorder_file().string(), "--log-limit", "4k", "--telemetry", "tel", "--no-progress"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string note = "[karvona-race: cut here at the log limit of 4096 bytes]\n";
    const std::string log = read_file(dir.path() / "race-logs" / "default" / "host_recorder" / "stdout.log");
    EXPECT_LE(log.size(), 4096 + note.size() + 1);
    EXPECT_EQ(log.substr(log.size() - note.size()), note);
    const std::string csv = read_file(dir.path() / "tel" / "default_host_recorder.csv");
    EXPECT_LE(csv.size(), 4096 + note.size() + 1);
    EXPECT_EQ(csv.substr(csv.size() - note.size()), note);
}

}  // namespace
}  // namespace karvona::test

namespace karvona::test {
namespace {

// The progress callback runs on a timer, not only when a race ends: while a
// car hangs it is called again and again, naming the race that runs.
TEST(Supervision, ProgressIsReportedOnATimerWhileACarHangs) {
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path());
    setup.cars = {{fixture("hang_progress")}};
    host::BatchOptions options;
    options.supervision.call_timeout = 0.5;
    int calls = 0, running_calls = 0;
    std::vector<host::BatchStatus> seen;
    const auto results = host::run_batch({host::plan_race(setup)}, options, [&](const host::BatchStatus& s) {
        ++calls;
        if (s.done == 0 && s.running == std::vector<std::string>{"fault_hang_progress on square"}) ++running_calls;
        seen.push_back(s);
    });
    EXPECT_GE(running_calls, 10);  // every 20 ms or so for half a second
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().done, 1u);
    EXPECT_EQ(seen.back().total, 1u);
    EXPECT_GE(seen.back().left, 0.0);
    EXPECT_EQ(results[0].cars[0].error, "hung in Progress at step 3 (0:00.10)");
}

// A race lasts as long as its longest drive, a faulty car among them or not,
// and its cars keep the labels of the plan.
TEST(Supervision, ARaceIsTheMergeOfItsCarsDrives) {
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path());
    setup.cars = {{fixture("abort")}, {recorder_file()}, {recorder_file()}, {fixture("abort")}};
    const host::RaceResult r = host::run_race(setup);
    ASSERT_EQ(r.cars.size(), 4u);
    EXPECT_EQ(r.cars[0].label, "fault_abort");
    EXPECT_EQ(r.cars[1].label, "host_recorder");
    EXPECT_EQ(r.cars[2].label, "host_recorder-2");
    EXPECT_EQ(r.cars[3].label, "fault_abort-2");
    EXPECT_EQ(r.cars[3].error, "aborted in Progress at step 12 (0:00.40)");
    EXPECT_TRUE(r.cars[1].finished);
    EXPECT_DOUBLE_EQ(r.duration, static_cast<double>(r.cars[1].steps) * setup.dt);
    // Each car drives in its own folder, with its own logs.
    for (const char* label : {"fault_abort", "host_recorder", "host_recorder-2", "fault_abort-2"}) {
        EXPECT_TRUE(fs::exists(logs.path() / label / "stdout.log")) << label;
        EXPECT_TRUE(fs::exists(logs.path() / label / "stderr.log")) << label;
    }
    EXPECT_TRUE(fs::exists(logs.path() / "fault_abort" / "pid"));
}

// Whatever throws in the supervisor while cars drive (here the progress
// callback), every car's process is killed with its group and reaped
// before the exception leaves, and its private copy of the plug-in is gone.
TEST(Supervision, AnExceptionWhileCarsDriveLeavesNoProcessBehind) {
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path());
    setup.cars = {{fixture("hang_progress")}, {fixture("hang_deaf")}};
    host::BatchOptions options;
    options.supervision.call_timeout = 60;
    const fs::path hung = logs.path() / "fault_hang_progress" / "pid";
    const fs::path deaf = logs.path() / "fault_hang_deaf" / "pid";
    EXPECT_THROW(host::run_batch({host::plan_race(setup)}, options,
                                 [&](const host::BatchStatus&) {
                                     if (read_pid(hung) > 0 && read_pid(deaf) > 0)
                                         throw std::runtime_error("the progress line failed");
                                 }),
                 std::runtime_error);
    // Both cars' processes: killed and reaped.
    for (const fs::path& pid : {hung, deaf}) {
        ASSERT_GT(read_pid(pid), 0) << pid;
        EXPECT_FALSE(process_alive(read_pid(pid))) << pid;
    }
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a car's process was left unreaped";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(fs::exists(logs.path() / "fault_hang_progress" / "fault_hang_progress.so"));
}

// A car without a folder of its own loads the plug-in asked for, which is
// its own and stays where it is, however it was named.
TEST(Supervision, ACarWithoutAFolderLeavesItsPlugInInPlace) {
    TempDir dir;
    fs::copy_file(recorder_file(), dir.path() / "recorder.so");
    const fs::path was = fs::current_path();
    fs::current_path(dir.path());
    host::RaceSetup setup = recorder_race("");
    setup.cars = {{"recorder.so"}};
    const host::RaceResult r = host::run_race(setup);
    const bool kept = fs::exists("recorder.so");
    fs::current_path(was);
    EXPECT_TRUE(r.cars[0].finished) << r.cars[0].error;
    EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace karvona::test

#if defined(__linux__)

namespace karvona::test {
namespace {

// In this process and its children from now on, the system calls `calls`
// fail with `error`.
bool fail_calls(std::initializer_list<long> calls, int error) {
    std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    const auto n = static_cast<unsigned char>(calls.size());
    unsigned char i = 0;
    for (long call : calls)
        filter.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), static_cast<unsigned char>(n - i++), 0));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In this process from now on, creating a process fails with EAGAIN.
bool forbid_new_processes() {
    return fail_calls(
        {
            __NR_clone,
#if defined(__NR_clone3)
                __NR_clone3,
#endif
#if defined(__NR_fork)
                __NR_fork,
#endif
        },
        EAGAIN);
}

// In this process and its children from now on, a clone with CLONE_PARENT
// (how the fork server forks a car's process) fails with EAGAIN; a plain
// fork still works.
bool forbid_clone_parent() {
    std::vector<sock_filter> filter{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(__NR_clone), 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),  // the flags' low word
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, static_cast<unsigned>(CLONE_PARENT), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(EAGAIN) & SECCOMP_RET_DATA)),
    };
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Races one recorder car in a child process of the test with `forbid`
// applied first, its cars started by a fork server with `fork_server`; the
// car's error, its steps and whether it logged. Skips where no seccomp
// filter can be installed.
std::string race_forbidden(const fs::path& logs, bool (*forbid)(), bool fork_server = false) {
    const fs::path report = logs / "report.txt";
    const pid_t child = fork();
    if (child == 0) {
        host::RaceSetup setup = recorder_race(logs / "race");
        setup.cars = {{recorder_file()}};
        if (!forbid()) _exit(3);  // no seccomp here (a container may refuse it)
        std::optional<host::CarStarter> starter;
        if (fork_server) starter.emplace();
        const host::RaceResult r = host::run_race(setup);
        write_file(report, r.cars[0].error + "\n" + std::to_string(r.cars[0].steps) + "\n" +
                               (fs::exists(logs / "race" / "host_recorder" / "stdout.log") ? "logged" : "none"));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 3) return {};
    return WEXITSTATUS(status) == 0 ? read_file(report) : "exit " + std::to_string(WEXITSTATUS(status));
}

// When no process can be started for a car, that car gets the reason as its
// error and the others still get theirs; nothing drives in the host's process.
// A race longer than the memory for its cars' records can hold stops the
// batch with an error that names the car, its track, the bytes and the steps.
// Bytes of address space this process takes now.
rlim_t address_space_used() {
    long pages = 0;
    std::istringstream(read_file("/proc/self/statm")) >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Races `plan` in a child process of the test whose address space is
// limited to `limit()` bytes (0: not limited), worked out in the child.
// Returns the error the batch threw, "raced: " and the car's error when it
// threw none, or nothing when this system cannot limit the address space.
std::optional<std::string> race_in_a_child(const host::RacePlan& plan, const host::BatchOptions& options,
                                           const std::function<rlim_t()>& limit, const fs::path& report) {
    const pid_t child = fork();
    if (child == 0) {
        if (const rlim_t bytes = limit(); bytes > 0) {
            const rlimit both{bytes, bytes};
            if (setrlimit(RLIMIT_AS, &both) != 0) _exit(3);
        }
        try {
            write_file(report, "raced: " + host::run_batch({plan}, options).front().cars.at(0).error);
        } catch (const std::runtime_error& e) {
            write_file(report, e.what());
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended with status " + std::to_string(status);
    return read_file(report);
}

TEST(Supervision, ARecordTooLargeForMemoryIsAnErrorNamingTheCarAndTheSize) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path() / "race");
    setup.dt = 1e-4;
    setup.max_time = 86400;  // 864000000 steps: an output log of some 10 GB
    // 4 GB of address space; a 32-bit process cannot address the log anyway.
    const auto four_gb = sizeof(void*) > 4 ? static_cast<rlim_t>(std::uint64_t{4} << 30) : 0;
    const std::optional<std::string> error = race_in_a_child(
        host::plan_race(setup), {}, [&] { return four_gb; }, logs.path() / "report.txt");
    if (!error) GTEST_SKIP() << "cannot limit the address space here";
    EXPECT_EQ(error->rfind("host_recorder on square: cannot reserve ", 0), 0u) << *error;
    EXPECT_NE(error->find(" bytes for the record of a drive of 864000000 steps: "), std::string::npos) << *error;
}

// The host's own block for re-driving a car (here its trace for the replay)
// is had before the car starts: a race it has no room for is refused before
// the car drives, not after the whole drive.
TEST(Supervision, NoRoomForTheHostsOwnRecordIsRefusedBeforeTheCarDrives) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
    TempDir logs;
    host::RaceSetup setup = recorder_race(logs.path() / "race");
    setup.dt = 1e-4;
    setup.max_time = 500;  // 5,000,000 steps
    setup.keep_trace = true;
    const host::RacePlan plan = host::plan_race(setup);
    // Room for the car's block (its outputs and its debug rows, some 140
    // bytes a step) but only for half the host's own trace.
    const auto steps = static_cast<rlim_t>(plan.max_steps);
    const rlim_t car_block = steps * (12 + sizeof(host::DebugRow));
    const rlim_t own_block = steps * sizeof(host::TelemetryRow);
    host::BatchOptions options;
    options.jobs = 1;
    options.supervision.memory_limit = 0;  // the car's process keeps the host's limit
    const std::optional<std::string> error = race_in_a_child(
        plan, options, [&] { return address_space_used() + car_block + own_block / 2; }, logs.path() / "report.txt");
    if (!error) GTEST_SKIP() << "cannot limit the address space here";
    EXPECT_EQ(error->rfind("host_recorder on square: cannot reserve ", 0), 0u) << *error;
    EXPECT_NE(error->find(" bytes for the record of a drive of 5000000 steps: "), std::string::npos) << *error;
    const fs::path log = logs.path() / "race" / "host_recorder" / "stdout.log";
    EXPECT_FALSE(fs::exists(log) && read_file(log).find("Init") != std::string::npos) << "the car drove first";
}

TEST(Supervision, ACarWhoseProcessCannotStartIsAnErrorOfThatCar) {
    TempDir logs;
    const std::string report = race_forbidden(logs.path(), forbid_new_processes);
    if (report.empty()) GTEST_SKIP() << "cannot install a seccomp filter here";
    EXPECT_EQ(report,
              "cannot start a process for this car: Resource temporarily unavailable (still after 5 s)\n0\nnone");
}

// The same when the fork server cannot fork the car's process: its answer,
// which comes after the host has gone on, is that car's error.
TEST(Supervision, ACarTheForkServerCannotStartIsAnErrorOfThatCar) {
    TempDir logs;
    const std::string report = race_forbidden(logs.path(), forbid_clone_parent, true);
    if (report.empty()) GTEST_SKIP() << "cannot install a seccomp filter here";
    EXPECT_EQ(report,
              "cannot start a process for this car: Resource temporarily unavailable (still after 5 s)\n0\nnone");
}

// A system call of the car's set-up in its own process that fails (here
// setrlimit, refused) ends that car with the call and the reason as its
// error, before its plug-in is loaded.
TEST(Supervision, AFailedCallInTheCarsSetUpIsTheCarsErrorNamingTheCall) {
    TempDir logs;
    const std::string report = race_forbidden(logs.path(), [] {
        return fail_calls(
            {
                __NR_prlimit64,
#if defined(__NR_setrlimit)
                    __NR_setrlimit,
#endif
            },
            EPERM);
    });
    if (report.empty()) GTEST_SKIP() << "cannot install a seccomp filter here";
    EXPECT_EQ(report, "cannot set up the car's process: setrlimit(RLIMIT_CORE): Operation not permitted\n0\nnone");
}

}  // namespace
}  // namespace karvona::test
#endif

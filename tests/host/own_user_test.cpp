// Races as an ordinary user, one of the test's own who has no other
// processes: under a process limit that lets only a few cars run at once
// (RLIMIT_NPROC), starts the system refuses for now are tried again and
// every car races exactly as without the limit; and the attacks on the host
// and the other cars fail as they do for root, with nothing of the user's
// left running after the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command_run.h"
#include "host_fixtures.h"
#include "karvona/host/batch.h"
#include "karvona_test.h"

namespace karvona::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A user id no one else runs processes as, one per test (`which`) and per
// test process, so that tests running at once do not share a limit.
uid_t own_user(unsigned which) { return 3000000000U + static_cast<uid_t>(getpid()) * 8U + which; }

// Tasks (processes and their threads) of `uid` now: what its process limit counts.
long tasks_of(uid_t uid) {
    long tasks = 0;
    std::error_code ec;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", ec)) {
        struct stat st {};
        if (stat(process.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
        for (const fs::directory_entry& task : fs::directory_iterator(process.path() / "task", ec)) {
            (void)task;
            ++tasks;
        }
    }
    return tasks;
}

// The programs and plug-ins these tests run as another user, where that user
// can reach them. A build beneath a folder only its owner may enter (a
// checkout in /root, a private temporary folder) is copied once per test
// process into a folder anyone may enter, keeping its layout: the program
// beside ../plugins, the fixtures in their own folder.
struct Reachable {
    std::string race;   // the karvona-race program
    fs::path plugins;   // the sample controllers
    fs::path fixtures;  // the host's fault fixtures
    fs::path recorder;  // the recording plug-in
};

bool others_may_enter(const fs::path& file) {
    for (fs::path dir = fs::absolute(file).parent_path(); !dir.empty(); dir = dir.parent_path()) {
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (dir == dir.root_path()) break;
    }
    return true;
}

const Reachable& reachable() {
    static const Reachable paths = [] {
        const fs::path race = KARVONA_RACE_EXE;
        const fs::path plugins = plugin_file("ferrow").parent_path();
        const fs::path fixtures = KARVONA_HOST_FIXTURES;
        if (others_may_enter(race) && others_may_enter(plugins / "x") && others_may_enter(fixtures / "x") &&
            others_may_enter(recorder_file()))
            return Reachable{race.string(), plugins, fixtures, recorder_file()};
        char pattern[] = "/tmp/karvona-reachable-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) throw std::runtime_error("cannot make a folder for another user's copy of the build");
        const fs::path stage = made;
        fs::create_directories(stage / "bin");
        fs::copy_file(race, stage / "bin" / race.filename());
        fs::copy(plugins, stage / "plugins", fs::copy_options::recursive);
        fs::copy(fixtures, stage / "fixtures", fs::copy_options::recursive);
        fs::copy_file(recorder_file(), stage / recorder_file().filename());
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(stage))
            fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(stage, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        // Removed at exit, through a path that outlives every static.
        static const fs::path* const staged = new fs::path(stage);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(*staged, ec);
        });
        return Reachable{(stage / "bin" / race.filename()).string(), stage / "plugins", stage / "fixtures",
                         stage / recorder_file().filename()};
    }();
    return paths;
}

// A folder `user` may write in.
void give_to(const fs::path& dir, uid_t user) { ASSERT_EQ(chown(dir.c_str(), user, user), 0) << dir; }

// The start of a shell command that runs as `user`, under a process limit when `limit` > 0.
std::string as_user(uid_t user, long limit) {
    std::string command =
        "setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(user) + " --clear-groups ";
    if (limit > 0) command += "prlimit --nproc=" + std::to_string(limit) + " ";
    return command;
}

// A tournament of eight jobs as a user of its own, with room for the host, its helpers,
// its threads and two cars: every car races, and the whole JSON is the one
// of the same tournament without the limit.
TEST(ProcessLimit, ATournamentRacesEveryCarAsWithoutTheLimit) {
    if (geteuid() != 0) GTEST_SKIP() << "a process limit that counts only the run's own processes needs root";
    TempDir dir;
    const uid_t user = own_user(0);
    give_to(dir.path(), user);
    // The host, the process that starts the cars, the keeper of their groups,
    // the host's thread that plans the races ahead and its threads that make
    // results (one per job, at most one per core).
    const long host = 4 + std::min(8U, std::thread::hardware_concurrency());
    const auto run = [&](const std::string& name, long limit) {
        const std::string command = "cd '" + dir.path().string() + "' && timeout -k 5 120 " + as_user(user, limit) +
                                    "'" + reachable().race + "' --tournament --jobs 8 --no-progress --json " + name +
                                    ".json --logs " + name + " >" + name + ".out 2>" + name + ".err";
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)
            << name << ": " << raw << "\n"
            << read_file(dir.path() / (name + ".err")) << read_file(dir.path() / (name + ".out"));
        json doc = json::parse(read_file(dir.path() / (name + ".json")));
        for (json& race : doc["races"])
            for (json& car : race["cars"]) {
                EXPECT_FALSE(car.contains("error")) << name << ": " << car.dump();
                car.erase("log_file");
                car.erase("telemetry_file");
            }
        return doc;
    };
    const json free = run("free", 0);
    const json limited = run("limited", tasks_of(user) + host + 2);
    EXPECT_EQ(limited.dump(), free.dump());
}

// No room for a car at all, nor for all the host's threads: the host races
// with the threads it has, and each car is an error of its own, not a crash.
TEST(ProcessLimit, NoRoomForACarIsEachCarsError) {
    if (geteuid() != 0) GTEST_SKIP() << "a process limit that counts only the run's own processes needs root";
    TempDir dir;
    const uid_t user = own_user(1);
    give_to(dir.path(), user);
    const long limit = tasks_of(user) + 4;  // the host, its two helpers and one thread
    const std::string command = "cd '" + dir.path().string() + "' && timeout -k 5 60 " + as_user(user, limit) + "'" +
                                reachable().race + "' '" + reachable().recorder.string() + "' '" +
                                reachable().recorder.string() + "' --jobs 8 --no-progress --json r.json >out 2>err";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << raw << read_file(dir.path() / "err");
    EXPECT_EQ(WEXITSTATUS(raw), 2) << read_file(dir.path() / "err");
    const json doc = json::parse(read_file(dir.path() / "r.json"));
    for (const json& car : doc["races"][0]["cars"])
        EXPECT_EQ(car.value("error", ""),
                  "cannot start a process for this car: Resource temporarily unavailable (still after 5 s)");
}

// The same for cars the host forks itself, which learns of a refusal at
// once: six cars at once, room for two.
TEST(ProcessLimit, CarsForkedByTheHostAreStartedWhenThereIsRoom) {
    if (geteuid() != 0) GTEST_SKIP() << "a process limit that counts only the run's own processes needs root";
    TempDir dir;
    const uid_t user = own_user(2);
    give_to(dir.path(), user);
    const fs::path report = dir.path() / "report.txt";
    host::RaceSetup setup = recorder_race(dir.path() / "race");
    setup.cars.assign(6, host::CarEntry{reachable().recorder});
    host::BatchOptions options;
    options.jobs = 6;
    const auto outcome = [&] {
        const std::vector<host::RaceResult> races = host::run_batch({host::plan_race(setup)}, options);
        std::string text;
        for (const host::CarResult& car : races[0].cars)
            text += car.label + " " + std::to_string(car.steps) + " " + std::to_string(car.race_time) + " " +
                    car.error + "\n";
        return text;
    };
    const long limit = tasks_of(user) + 2 /* this process, the keeper */ + 2;
    const pid_t child = fork();
    if (child == 0) {
        const rlimit nproc{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (setrlimit(RLIMIT_NPROC, &nproc) != 0 || setgroups(0, nullptr) != 0 || setgid(user) != 0 ||
            setuid(user) != 0)
            _exit(3);
        try {
            write_file(report, outcome());
        } catch (const std::exception& e) {
            write_file(report, e.what());
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << read_file(report);
    const std::string limited = read_file(report);
    EXPECT_EQ(limited, outcome());
    EXPECT_EQ(limited.find("cannot start"), std::string::npos) << limited;
}

// Each attack raced beside ferrow as an ordinary user and as root: the
// attacker gets the same error, ferrow the result it gets alone, and no
// process of the user outlives the run.
TEST(OrdinaryUser, AttacksFailAsForRootAndNothingOutlivesTheRun) {
    if (geteuid() != 0) GTEST_SKIP() << "racing as another user needs root";
    TempDir dir;
    const uid_t user = own_user(3);
    give_to(dir.path(), user);
    const auto fixture = [](const std::string& name) {
        return (reachable().fixtures / ("fault_" + name + ".so")).string();
    };
    const auto race_as = [&](const std::string& name, const std::vector<std::string>& plugins, bool as_root) {
        std::string command = "cd '" + dir.path().string() + "' && timeout -k 5 60 " +
                              (as_root ? std::string() : as_user(user, 0)) + "'" + reachable().race + "'";
        for (const std::string& p : plugins) command += " '" + p + "'";
        command += " --call-timeout 1 --no-progress --json " + name + ".json --logs " + name + " >" + name + ".out 2>" +
                   name + ".err";
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) <= 2) << name << ": " << read_file(dir.path() / (name + ".err"));
        std::map<std::string, json> cars;
        const json doc = json::parse(read_file(dir.path() / (name + ".json")));
        for (json car : doc["races"][0]["cars"]) {
            car.erase("log_file");
            cars[car["label"].get<std::string>()] = car;
        }
        return cars;
    };
    const std::string ferrow = (reachable().plugins / plugin_file("ferrow").filename()).string();
    const json alone = race_as("alone", {ferrow}, false).at("ferrow");
    for (const char* attack : {"kill_host", "forge_record", "forge_counter", "scribble", "fork_bomb", "setsid"}) {
        SCOPED_TRACE(attack);
        const auto as_user_run = race_as(std::string("user-") + attack, {ferrow, fixture(attack)}, false);
        const auto as_root_run = race_as(std::string("root-") + attack, {ferrow, fixture(attack)}, true);
        const std::string label = std::string("fault_") + attack;
        ASSERT_EQ(as_user_run.count(label), 1u);
        EXPECT_FALSE(as_user_run.at(label).value("error", "").empty());
        EXPECT_EQ(as_user_run.at(label).value("error", ""), as_root_run.at(label).value("error", ""));
        EXPECT_EQ(as_user_run.at("ferrow"), alone);
        EXPECT_EQ(tasks_of(user), 0);
    }
}

// The write confinement holds for an ordinary user as for root: a file the
// user owns outside the car's folder is refused and keeps what it held.
TEST(OrdinaryUser, ACarWritesOnlyInItsOwnFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "racing as another user needs root";
    TempDir dir;
    const uid_t user = own_user(4);
    give_to(dir.path(), user);
    const fs::path victim = dir.path() / "victim.txt";
    write_file(victim, "mine\n");
    give_to(victim, user);
    const std::string command = "cd '" + dir.path().string() + "' && FAULT_TARGETS='" + victim.string() + "' HOME='" +
                                (dir.path() / "home").string() + "' timeout -k 5 60 " + as_user(user, 0) + "'" +
                                reachable().race + "' '" + (reachable().fixtures / "fault_write_outside.so").string() +
                                "' --no-progress --json r.json >out 2>err";
    const int raw = std::system(command.c_str());
    const std::string err = read_file(dir.path() / "err");
    if (err.find("without the write confinement") != std::string::npos) GTEST_SKIP() << err;
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << err;
    EXPECT_EQ(read_file(victim), "mine\n");
    EXPECT_NE(read_file(dir.path() / "race-logs" / "default" / "fault_write_outside" / "stdout.log")
                  .find(victim.string() + ": " + std::strerror(EACCES) + "\n"),
              std::string::npos);
    EXPECT_EQ(tasks_of(user), 0);
}

}  // namespace
}  // namespace karvona::test

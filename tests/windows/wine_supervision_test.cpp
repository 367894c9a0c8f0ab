// The Windows host drives every car in a process of its own: a DLL that
// crashes, hangs or writes to its waypoints in Progress, raced beside ferrow under Wine, is the only
// car blamed (with its call and step), ferrow drives exactly as it does
// alone, and the host ends with status 2; one that tries to open the host's
// process or another car's, or to make its handle of the race's waypoints
// one that writes them, is refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "karvona_test.h"
#include "race_runs.h"

#if !defined(KARVONA_WINDOWS_FAULT_DIR)
#error "the cross build's faulty DLLs must be defined"
#endif

namespace fs = std::filesystem;

namespace karvona::test {
namespace {

std::string fault_dll(const std::string& name) {
    return WineSession::windows_path(fs::path(KARVONA_WINDOWS_FAULT_DIR) / ("fault_" + name + ".dll"));
}

// The race's cars by label, without the fields that name files of the run.
std::map<std::string, nlohmann::json> cars_of(const fs::path& dir) {
    std::map<std::string, nlohmann::json> cars;
    const nlohmann::json doc = nlohmann::json::parse(read_file(dir / "results.json"));
    for (nlohmann::json car : doc.at("races").at(0).at("cars")) {
        for (const char* field : {"file", "log_file", "telemetry_file"}) car.erase(field);
        cars[car.at("label").get<std::string>()] = car;
    }
    return cars;
}

// The folder of a race of `plugin` alone, which must finish.
fs::path race_alone(WineSession& wine, const std::string& plugin) {
    const fs::path dir = wine.work_dir() / "solo";
    const RaceRun solo = race_wine(wine, {plugin}, dir);
    EXPECT_EQ(solo.process.exit_code, 0) << solo.process.out << solo.process.err;
    return dir;
}

TEST(WineSupervision, OnlyTheFaultyCarIsBlamedAndFerrowDrivesAsAlone) {
    WineSession wine;
    const std::string ferrow = WineSession::windows_path(windows_plugin("ferrow"));
    const fs::path solo_dir = race_alone(wine, ferrow);

    const struct {
        const char* fault;
        const char* error;
        long steps;  // completed before the fault
        const char* last_line;
    } cases[] = {
        {"crash", "access violation in Progress at step 300 (0:10.00)", 299, "step 300"},
        {"hang", "hung in Progress at step 3 (0:00.10)", 2, "step 3"},
        // The race's waypoints are mapped for reading only.
        {"window_write", "access violation in Progress at step 5 (0:00.17)", 4, "step 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const fs::path dir = wine.work_dir() / c.fault;
        const RaceRun run = race_wine(wine, {ferrow, fault_dll(c.fault), "--call-timeout", "1"}, dir);
        EXPECT_EQ(run.process.exit_code, 2) << run.process.out << run.process.err;
        const std::string label = std::string("fault_") + c.fault;
        ASSERT_EQ(run.cars.count(label), 1u) << run.process.out;
        const CarRun& faulty = run.cars.at(label);
        EXPECT_EQ(faulty.error, c.error);
        EXPECT_EQ(faulty.steps, c.steps);
        const std::vector<std::string> log = split_lines(read_file(faulty.car_dir / "stdout.log"));
        ASSERT_FALSE(log.empty());
        std::string last = log.back();
        if (!last.empty() && last.back() == '\r') last.pop_back();
        EXPECT_EQ(last, c.last_line);

        const auto cars = cars_of(dir);
        ASSERT_EQ(cars.count(label), 1u);
        EXPECT_EQ(cars.at(label).at("fault").at("call"), "Progress");
        EXPECT_EQ(cars.at(label).at("fault").at("step"), c.steps + 1);
        ASSERT_EQ(cars.count("ferrow"), 1u);
        EXPECT_EQ(cars.at("ferrow"), cars_of(solo_dir).at("ferrow"));
    }
}

// A car's process that writes "finished" into its record, writes over every
// shared block it can reach, or bumps its step counter while it loops is
// blamed as on Linux (the host drives its outputs again; the watchdog counts
// what only the host controls), and ferrow beside it drives as alone.
TEST(WineSupervision, AForgedRecordIsTheCarsFaultAndFerrowDrivesAsAlone) {
    WineSession wine;
    const std::string ferrow = WineSession::windows_path(windows_plugin("ferrow"));
    const fs::path solo_dir = wine.work_dir() / "solo";
    const RaceRun solo = race_wine(wine, {ferrow}, solo_dir);
    ASSERT_EQ(solo.process.exit_code, 0) << solo.process.out << solo.process.err;
    const struct {
        const char* fault;
        const char* error;  // the whole error, or its start when `whole` is false
        bool whole;
    } cases[] = {
        {"forge_record", "its process changed the host's record at step 5 (0:00.17)", true},
        // Which step it spoils first depends on where its block lies among the others.
        {"scribble", "its process changed the host's record at step ", false},
        {"forge_counter", "hung in Progress at step 3 (0:00.10)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const fs::path dir = wine.work_dir() / c.fault;
        const RaceRun run = race_wine(wine, {ferrow, fault_dll(c.fault), "--call-timeout", "1"}, dir);
        EXPECT_EQ(run.process.exit_code, 2) << run.process.out << run.process.err;
        const std::string label = std::string("fault_") + c.fault;
        ASSERT_EQ(run.cars.count(label), 1u) << run.process.out;
        const CarRun& faulty = run.cars.at(label);
        if (c.whole) EXPECT_EQ(faulty.error, c.error);
        else EXPECT_EQ(faulty.error.rfind(c.error, 0), 0u) << faulty.error;
        EXPECT_FALSE(faulty.finished);
        const auto cars = cars_of(dir);
        ASSERT_EQ(cars.count("ferrow"), 1u);
        EXPECT_EQ(cars.at("ferrow"), cars_of(solo_dir).at("ferrow"));
    }
}

// A car can open neither the host's process nor another car's (to end it
// or write into it): the host finishes, ferrow drives as alone, the car it
// tried to end (one that hangs, so that it is there) is ended by the
// watchdog only, and the car, whose calls were only refused, races on.
TEST(WineSupervision, ACarCannotOpenTheHostsProcessNorAnotherCars) {
    WineSession wine;
    const std::string ferrow = WineSession::windows_path(windows_plugin("ferrow"));
    const fs::path solo_dir = race_alone(wine, ferrow);
    const fs::path dir = wine.work_dir() / "attack";
    const RaceRun run =
        race_wine(wine, {ferrow, fault_dll("hang"), fault_dll("kill_host"), "--call-timeout", "3"}, dir);
    EXPECT_EQ(run.process.exit_code, 2) << run.process.out << run.process.err;
    ASSERT_EQ(run.cars.count("fault_kill_host"), 1u) << run.process.out;
    const std::string log = read_file(run.cars.at("fault_kill_host").car_dir / "stdout.log");
    EXPECT_NE(log.find("cannot open the host"), std::string::npos) << log;
    EXPECT_NE(log.find("cannot open a car"), std::string::npos) << log;
    EXPECT_EQ(log.find("opened"), std::string::npos) << log;
    EXPECT_TRUE(run.cars.at("fault_kill_host").finished);
    ASSERT_EQ(run.cars.count("fault_hang"), 1u);
    EXPECT_EQ(run.cars.at("fault_hang").error, "hung in Progress at step 3 (0:00.10)");
    EXPECT_EQ(cars_of(dir).at("ferrow"), cars_of(solo_dir).at("ferrow"));
}

// The handle of the waypoints a car inherits maps them for reading; the car
// can make no copy of it that writes them (every car of the race reads
// them): it races on, ferrow drives as alone.
TEST(WineSupervision, ACarCannotMakeItsWaypointHandleWritable) {
    WineSession wine;
    const std::string ferrow = WineSession::windows_path(windows_plugin("ferrow"));
    const fs::path solo_dir = race_alone(wine, ferrow);
    const fs::path dir = wine.work_dir() / "attack";
    const RaceRun run = race_wine(wine, {ferrow, fault_dll("window_handle")}, dir);
    ASSERT_EQ(run.cars.count("fault_window_handle"), 1u) << run.process.out << run.process.err;
    const std::string log = read_file(run.cars.at("fault_window_handle").car_dir / "stdout.log");
    EXPECT_NE(log.find("read the waypoints"), std::string::npos) << log;
    EXPECT_NE(log.find("refused a handle that writes the waypoints"), std::string::npos) << log;
    EXPECT_EQ(log.find("got a handle"), std::string::npos) << log;
    EXPECT_TRUE(run.cars.at("fault_window_handle").error.empty()) << run.cars.at("fault_window_handle").error;
    EXPECT_EQ(cars_of(dir).at("ferrow"), cars_of(solo_dir).at("ferrow"));
}

}  // namespace
}  // namespace karvona::test

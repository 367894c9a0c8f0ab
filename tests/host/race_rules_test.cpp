// The race rules as a user meets them: naive drivers do not beat the
// controllers, a wreck ends a race, and outputs that are not numbers are
// named (and, with --strict, a fault of their car).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_run.h"
#include "karvona_test.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace karvona::test {
namespace {

const char* const kControllers[] = {"ferrow",       "brovik",  "quillet", "drassel", "morvane",
                                    "drassel_mini", "fennick", "harlix",  "skimmel", "grindle"};

// A plug-in folder of the ten controllers and the two naive drivers.
fs::path field(const TempDir& dir) {
    const fs::path folder = dir.path() / "field";
    fs::create_directories(folder);
    for (const char* name : kControllers) {
        const fs::path file = plugin_file(name);
        fs::copy_file(file, folder / file.filename());
    }
    fs::copy_file(KARVONA_WALL_RIDER, folder / fs::path(KARVONA_WALL_RIDER).filename());
    fs::copy_file(KARVONA_PURSUIT, folder / fs::path(KARVONA_PURSUIT).filename());
    return folder;
}

const json* car_of(const json& doc, const std::string& label) {
    for (const json& race : doc["races"])
        for (const json& car : race["cars"])
            if (car["label"] == label) return &car;
    return nullptr;
}

// Every built-in track, every car of the field, as JSON, under the car file `car` (none: the reference car).
std::map<std::string, std::map<std::string, json>> tournament(const std::string& car = "") {
    TempDir dir;
    std::vector<std::string> args = {"--tournament", "--plugins",    field(dir).string(),
                                     "--json",       "results.json", "--no-progress"};
    if (!car.empty()) {
        write_file(dir.path() / "car.json", car);
        args.insert(args.end(), {"--car", "car.json"});
    }
    const CommandRun run = run_command(args, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::map<std::string, json>> by_track;
    const json doc = json::parse(read_file(dir.path() / "results.json"));
    for (const json& race : doc["races"])
        for (const json& car_result : race["cars"]) by_track[race["track"]][car_result["label"]] = car_result;
    return by_track;
}

TEST(RaceRules, OnEveryBuiltInTrackTheControllersFinishAndTheWallRiderIsSlowerThanTheBest) {
    // The barrier holds no one: without wrecks every controller finishes every track.
    const auto unlimited = tournament(R"({"damage_limit": 0})");
    const auto standard = tournament();
    ASSERT_EQ(unlimited.size(), 5u);
    ASSERT_EQ(standard.size(), 5u);
    for (const auto& [track, cars] : unlimited) {
        SCOPED_TRACE(track);
        for (const char* name : kControllers) EXPECT_TRUE(cars.at(name)["finished"].get<bool>()) << name;
    }
    // Under the standard limit a controller either finishes or is wrecked; the wall
    // rider is slower than the best controller wherever it finishes.
    for (const auto& [track, cars] : standard) {
        SCOPED_TRACE(track);
        double best = 1e300;
        for (const char* name : kControllers) {
            const json& car = cars.at(name);
            EXPECT_TRUE(car["finished"].get<bool>() || car.contains("wrecked")) << name;
            if (car["finished"].get<bool>()) best = std::min(best, car["race_time"].get<double>());
        }
        const json& rider = cars.at("baseline_wall_rider");
        if (rider["finished"].get<bool>()) {
            EXPECT_GT(rider["race_time"].get<double>(), best);
        }
        // Its time goes to the wall: it hits it and stays against it far longer than the controllers.
        EXPECT_GT(rider["wall"]["contact_time"].get<double>(), 10.0);
    }
}

TEST(RaceRules, OnGeneratedCoursesACarThatNeverBrakesScoresBelowFiveControllers) {
    TempDir dir;
    const CommandRun run = run_command({"--tournament", "--generate", "30", "--seed", "23", "--plugins",
                                        field(dir).string(), "--json", "results.json", "--no-progress"},
                                       dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(read_file(dir.path() / "results.json"));
    std::map<std::string, long> points;
    for (const json& row : doc["standings"]["table"]) points[row["label"]] = row["points"].get<long>();
    int above = 0;
    for (const char* name : kControllers) above += points.at(name) > points.at("baseline_pursuit") ? 1 : 0;
    EXPECT_GE(above, 5) << run.out;
    int above_rider = 0;
    for (const char* name : kControllers) above_rider += points.at(name) > points.at("baseline_wall_rider") ? 1 : 0;
    EXPECT_GE(above_rider, 8) << run.out;
}

TEST(RaceRules, ADamageLimitWrecksACarThatNeverBrakes) {
    TempDir dir;
    write_file(dir.path() / "car.json", R"({"damage_limit": 2000})");
    const CommandRun run = run_command({KARVONA_PURSUIT, plugin_file("grindle").string(), "--car", "car.json", "--json",
                                        "results.json", "--no-progress"},
                                       dir);
    ASSERT_EQ(run.status, 0) << run.err;  // a wreck is a DNF, not a failure of the car
    const json doc = json::parse(read_file(dir.path() / "results.json"));
    const json& pursuit = *car_of(doc, "baseline_pursuit");
    ASSERT_TRUE(pursuit.contains("wrecked"));
    const long step = pursuit["wrecked"]["step"].get<long>();
    EXPECT_FALSE(pursuit["finished"].get<bool>());
    EXPECT_EQ(pursuit["steps"].get<long>(), step);  // its race ends there
    EXPECT_GE(pursuit["wall"]["damage"].get<double>(), 2000.0);
    EXPECT_NE(run.out.find("wrecked"), std::string::npos) << run.out;
    const std::string note = "baseline_pursuit: wrecked at step " + std::to_string(step) + " (";
    EXPECT_NE(run.out.find(note), std::string::npos) << run.out;
    const json& grindle = *car_of(doc, "grindle");
    EXPECT_TRUE(grindle["finished"].get<bool>());
    EXPECT_FALSE(grindle.contains("wrecked"));
}

TEST(RaceRules, ANonFiniteOutputIsNamedAndWithStrictItIsAFault) {
    const std::string nan_steer = (fs::path(KARVONA_HOST_FIXTURES) / "fault_nan_steer.so").string();
    TempDir lenient_dir, strict_dir;
    const CommandRun lenient = run_command(
        {nan_steer, plugin_file("ferrow").string(), "--json", "results.json", "--no-progress"}, lenient_dir);
    const CommandRun strict = run_command(
        {nan_steer, plugin_file("ferrow").string(), "--strict", "--json", "results.json", "--no-progress"}, strict_dir);

    // Applied as 0 and named, by output and first step, with its count.
    ASSERT_EQ(lenient.status, 0) << lenient.err;
    const json doc = json::parse(read_file(lenient_dir.path() / "results.json"));
    const json& car = *car_of(doc, "fault_nan_steer");
    EXPECT_FALSE(car.contains("error"));
    ASSERT_TRUE(car.contains("non_finite"));
    EXPECT_EQ(car["non_finite"]["steer"]["first_step"], 301);
    const long steps = car["non_finite"]["steer"]["steps"].get<long>();
    EXPECT_EQ(steps, car["steps"].get<long>() - 300);
    EXPECT_EQ(car["clamped"]["non_finite"], steps);
    EXPECT_FALSE(car["non_finite"].contains("torque"));
    EXPECT_NE(lenient.out.find("fault_nan_steer: steer not finite from step 301 (0:10.03) for "), std::string::npos)
        << lenient.out;

    // --strict: a fault of its car at that step; the other car races as alone.
    EXPECT_EQ(strict.status, 2) << strict.err;
    const json sdoc = json::parse(read_file(strict_dir.path() / "results.json"));
    const json& faulty = *car_of(sdoc, "fault_nan_steer");
    EXPECT_EQ(faulty["error"], "steer not finite in Progress at step 301 (0:10.03)");
    EXPECT_EQ(faulty["fault"]["call"], "Progress");
    EXPECT_EQ(faulty["fault"]["step"], 301);
    EXPECT_EQ(faulty["steps"], 300);
    EXPECT_FALSE(faulty["finished"].get<bool>());
    EXPECT_NE(strict.out.find("steer not finite in Progress at step 301 (0:10.03)"), std::string::npos);
    EXPECT_EQ((*car_of(sdoc, "ferrow"))["race_time"], (*car_of(doc, "ferrow"))["race_time"]);
    EXPECT_FALSE(car_of(sdoc, "ferrow")->contains("error"));
}

}  // namespace
}  // namespace karvona::test

// Tournaments on any tracks, generated campaigns, shards and merge, through
// the karvona-race command.
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "command_run.h"
#include "host_fixtures.h"
#include "karvona/host/generator.h"

namespace fs = std::filesystem;

namespace karvona::test {
namespace {

// Two copies of the recording plug-in, which drives a plain steering law.
std::string plugin_folder(const TempDir& dir) {
    const fs::path folder = dir.path() / "plugins";
    if (fs::create_directories(folder)) {
        fs::copy_file(recorder_file(), folder / "alpha.so");
        fs::copy_file(recorder_file(), folder / "beta.so");
    }
    return " --plugins '" + folder.string() + "' --no-progress --jobs 4";
}

std::string two_plugins(const TempDir& dir) { return plugin_folder(dir) + " --max-time 15"; }

TEST(Campaign, ShowTrackPrintsTheGeneratedFileAndTrackGenRacesIt) {
    TempDir dir;
    const CommandRun shown = race("--show-track gen:42:7", dir);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, host::generated_track_text(42, 7));
    // The printed file races exactly like the generated course it came from.
    std::ofstream(dir.path() / "kept.json") << shown.out;
    const CommandRun from_name = race("alpha --track gen:42:7 --json" + two_plugins(dir), dir);
    const CommandRun from_file = race("alpha --track kept.json --json" + two_plugins(dir), dir);
    ASSERT_EQ(from_name.status, 0) << from_name.err;
    auto drive = [](const std::string& out) {
        auto car = nlohmann::json::parse(out)["races"][0]["cars"][0];
        car.erase("log_file");
        return car;
    };
    EXPECT_EQ(drive(from_name.out), drive(from_file.out));
    EXPECT_EQ(nlohmann::json::parse(from_name.out)["races"][0]["track"], "gen-42-7");
    const CommandRun bad = race("--show-track gen:42:0", dir);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("courses are counted from 1"), std::string::npos) << bad.err;
}

TEST(Campaign, TournamentOnTrackFilesAFolderAndBuiltInTracksRanksByPoints) {
    TempDir dir;
    fs::create_directories(dir.path() / "mine");
    std::ofstream(dir.path() / "mine" / "a.json") << square_track_json();  // named "square"
    std::ofstream(dir.path() / "mine" / "b.json") << square_track_json();  // the same name again
    const CommandRun r =
        race("--tournament --track oval --track mine --track gen:3:1 --json out.json" + two_plugins(dir), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Points"), std::string::npos) << r.out;
    const auto doc = nlohmann::json::parse(read_file(dir.path() / "out.json"));
    EXPECT_EQ(doc["standings"]["races"], (std::vector<std::string>{"oval", "square", "square-2", "gen-3-1"}));
    EXPECT_EQ(doc["races"].size(), 8u);
    ASSERT_EQ(doc["standings"]["table"].size(), 2u);
    const auto& first = doc["standings"]["table"][0];
    EXPECT_EQ(first["rank"], 1);
    // Two copies of one controller drive alike: they tie on every race and share the rank.
    EXPECT_EQ(doc["standings"]["table"][1]["rank"], 1);
    EXPECT_EQ(first["points"], doc["standings"]["table"][1]["points"]);
    EXPECT_FALSE(doc.contains("robustness"));  // only a campaign of generated courses has one
    const CommandRun single = race("alpha --track oval --track mine" + two_plugins(dir), dir);
    EXPECT_EQ(single.status, 1);
    EXPECT_NE(single.err.find("several --track make a --tournament"), std::string::npos) << single.err;
}

TEST(Campaign, ShardsMergedEqualTheWholeRunBitForBit) {
    TempDir dir;
    const std::string common = " --generate 5 --seed 11 --logs logs" + two_plugins(dir);
    const CommandRun whole = race("--json whole.json" + common, dir);
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (const char* k : {"1", "2", "3"}) {
        const CommandRun part = race(std::string("--shard ") + k + "/3 --json part" + k + ".json" + common, dir);
        ASSERT_EQ(part.status, 0) << part.err;
    }
    const auto part2 = nlohmann::json::parse(read_file(dir.path() / "part2.json"));
    EXPECT_EQ(part2["shard"]["first"], 1);  // courses [1, 3) of 5: gen-11-2 and gen-11-3
    EXPECT_EQ(part2["races"].size(), 4u);

    const CommandRun merged = race("merge part3.json part1.json part2.json --json merged.json", dir);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(read_file(dir.path() / "merged.json"), read_file(dir.path() / "whole.json"));
    // The same tables as the whole run printed (its last line names the log folder).
    EXPECT_EQ(whole.out.find(merged.out), 0u) << whole.out << "\n---\n" << merged.out;
    EXPECT_NE(merged.out.find("Robustness over 5 courses"), std::string::npos) << merged.out;
    EXPECT_NE(merged.out.find("plugins/alpha.so --track worst-courses/gen-11-"), std::string::npos) << merged.out;
    EXPECT_NE(merged.out.find(".json --replay alpha-gen-11-"), std::string::npos) << merged.out;
    const auto doc = nlohmann::json::parse(read_file(dir.path() / "merged.json"));
    EXPECT_EQ(doc["campaign"]["seed"], 11);
    EXPECT_EQ(doc["robustness"]["courses"], 5);
    // A saved worst course is the generated track file.
    const std::string worst = doc["robustness"]["controllers"][0]["worst"][0]["track"];
    EXPECT_EQ(read_file(dir.path() / "worst-courses" / (worst + ".json")).substr(0, 20),
              host::generated_track_text(11, std::stoull(worst.substr(worst.rfind('-') + 1))).substr(0, 20));

    struct Case {
        std::string args, message;
    };
    const Case cases[] = {
        {"merge part1.json part3.json", "merge: part 2/3 is missing"},
        {"merge part1.json part2.json", "3 parts make the run, 2 given"},
        {"merge part1.json part1.json part2.json", "is given twice"},
        {"merge whole.json", "not the JSON of a part of a run"},
        {"--generate 2 --shard 3/2", "expected K/N, whole numbers with 1 <= K <= N"},
        {"--generate 2 --shard 1/3", "only 2 courses to share out"},
        {"alpha --shard 1/2", "--shard shares out the courses of a tournament"},
        {"--generate 2 --worst whole.json", "whole.json: cannot create the folder (--worst)"},
        {"merge part1.json part2.json part3.json --worst whole.json", "whole.json: cannot create the folder (--worst)"},
    };
    for (const Case& c : cases) {
        const CommandRun r = race(c.args + (c.args.rfind("merge", 0) == 0 ? "" : two_plugins(dir)), dir);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    }
}

// merge trusts no part: one of another run (other plug-ins, laps, time
// step), a shard header out of place, a race emptied, doubled or given an
// extra car, a time no race can have are refused, naming the file and the
// field.
TEST(Campaign, MergeRefusesPartsOfAnotherRunOrAlteredNamingTheFileAndTheField) {
    TempDir dir;
    const std::string common = " --generate 3 --seed 11 --logs logs" + two_plugins(dir);
    for (const char* k : {"1", "2", "3"})
        ASSERT_EQ(race(std::string("--shard ") + k + "/3 --json part" + k + ".json" + common, dir).status, 0);
    ASSERT_EQ(race("--shard 2/3 --laps 2 --json laps.json" + common, dir).status, 0);
    ASSERT_EQ(race("--shard 2/3 --dt 0.05 --json dt.json" + common, dir).status, 0);
    ASSERT_EQ(race("--shard 2/3 --json one.json --generate 3 --seed 11 --logs logs alpha" + plugin_folder(dir) +
                       " --max-time 15",
                   dir)
                  .status,
              0);
    const nlohmann::json part2 = nlohmann::json::parse(read_file(dir.path() / "part2.json"));
    const auto altered = [&](const std::string& name, const std::function<void(nlohmann::json&)>& change) {
        nlohmann::json doc = part2;
        change(doc);
        write_file(dir.path() / name, doc.dump());
    };
    altered("emptied.json", [](nlohmann::json& d) { d["races"].erase(1); });
    altered("doubled.json", [](nlohmann::json& d) { d["races"].push_back(d["races"][0]); });
    altered("extra_car.json", [](nlohmann::json& d) { d["races"][0]["cars"].push_back(d["races"][0]["cars"][0]); });
    altered("negative.json", [](nlohmann::json& d) {
        d["races"][1]["cars"][0]["finished"] = true;
        d["races"][1]["cars"][0]["race_time"] = -1.0;
    });
    altered("renamed.json", [](nlohmann::json& d) { d["races"][0]["track"] = "oval"; });
    altered("index.json", [](nlohmann::json& d) { d["shard"]["index"] = 2.5; });
    // A race read piece by piece is as strict as a whole file: a key given twice.
    std::string twice = part2.dump();
    twice.replace(twice.find("\"laps\":"), 7, "\"laps\":1,\"laps\":");
    write_file(dir.path() / "twice.json", twice);
    write_file(dir.path() / "cut.json", part2.dump().substr(0, part2.dump().size() / 2));
    altered("first.json", [](nlohmann::json& d) { d["shard"]["first"] = 0; });
    struct Case {
        const char* part;
        std::string message;
    };
    const Case cases[] = {
        {"laps.json", "laps.json: shard.run.laps: not the run of part1.json"},
        {"dt.json", "dt.json: shard.run.dt: not the run of part1.json"},
        {"one.json", "one.json: shard.run.plugins: not the run of part1.json"},
        {"emptied.json", "emptied.json: races: 1 races where its 1 courses and 2 plug-ins make 2"},
        {"doubled.json", "doubled.json: races: 3 races where its 1 courses and 2 plug-ins make 2"},
        {"extra_car.json", "extra_car.json: races[0].cars: not the run's plug-in \"alpha\" alone"},
        {"negative.json", "negative.json: races[1].cars[0].race_time: -1.000000 is not within the race's time limit"},
        {"renamed.json", "renamed.json: races[0].track: \"oval\" is not course 2 of the run"},
        {"index.json", "index.json: shard.index: expected a whole number, found 2.5"},
        {"first.json", "first.json: shard.first: part 2/3 of 3 courses is courses 1 to 2"},
        {"twice.json", "twice.json: races[0]: duplicate key \"laps\""},
        {"cut.json", "cut.json: not valid JSON: parse error"},
    };
    for (const Case& c : cases) {
        fs::remove(dir.path() / "merged.json");
        const CommandRun r = race(std::string("merge part1.json ") + c.part + " part3.json --json merged.json", dir);
        EXPECT_EQ(r.status, 1) << c.part;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.part << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "merged.json")) << c.part;
        // Nor does standard output get a part of the JSON, though the parts before are read.
        const CommandRun out = race(std::string("merge part1.json part3.json ") + c.part + " --json", dir);
        EXPECT_EQ(out.status, 1) << c.part;
        EXPECT_EQ(out.out, "") << c.part;
    }
    // The parts of the run itself still merge.
    EXPECT_EQ(race("merge part1.json part2.json part3.json --json merged.json", dir).status, 0);
}

// A part is read piece by piece, so its size has no limit (here one padded
// beyond the 64 MiB a track file may have), and merging holds no part whole.
TEST(Campaign, MergeTakesPartsOfAnySize) {
    TempDir dir;
    const std::string common = " --generate 2 --seed 5 --logs logs" + two_plugins(dir);
    ASSERT_EQ(race("--json whole.json" + common, dir).status, 0);
    ASSERT_EQ(race("--shard 1/2 --json p1.json" + common, dir).status, 0);
    ASSERT_EQ(race("--shard 2/2 --json p2.json" + common, dir).status, 0);
    std::string padded = read_file(dir.path() / "p2.json");
    padded.insert(padded.rfind('}'), std::size_t{65} << 20, ' ');
    write_file(dir.path() / "p2.json", padded);
    const CommandRun merged = race("merge p2.json p1.json --json", dir);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, read_file(dir.path() / "whole.json"));
}

// A shard makes only its own courses, and names them as the whole run does:
// here a track file of the user's is named like a generated course.
TEST(Campaign, ShardsOfTrackFilesAndGeneratedCoursesNameThemAsTheWholeRun) {
    TempDir dir;
    std::ofstream(dir.path() / "mine.json") << host::generated_track_text(11, 2);  // named "gen-11-2"
    const std::string common = " alpha --track mine.json --generate 3 --seed 11 --logs logs" + two_plugins(dir);
    ASSERT_EQ(race("--json whole.json" + common, dir).status, 0);
    ASSERT_EQ(race("--shard 1/2 --json p1.json" + common, dir).status, 0);
    ASSERT_EQ(race("--shard 2/2 --json p2.json" + common, dir).status, 0);
    const auto part2 = nlohmann::json::parse(read_file(dir.path() / "p2.json"));
    ASSERT_EQ(part2["races"].size(), 2u);  // courses 3 and 4 of 4: gen-11-2 and gen-11-3
    EXPECT_EQ(part2["races"][0]["track"], "gen-11-2-2");
    const CommandRun merged = race("merge p2.json p1.json --json merged.json", dir);
    ASSERT_EQ(merged.status, 0);
    EXPECT_EQ(read_file(dir.path() / "merged.json"), read_file(dir.path() / "whole.json"));
    // The user's track is never replaced by a generated file of its name.
    EXPECT_EQ(nlohmann::json::parse(read_file(dir.path() / "merged.json"))["campaign"]["given"],
              std::vector<std::string>{"gen-11-2"});
    EXPECT_NE(merged.out.find("--track <your track file of gen-11-2>"), std::string::npos) << merged.out;
    EXPECT_FALSE(fs::exists(dir.path() / "worst-courses" / "gen-11-2.json"));
    EXPECT_TRUE(fs::exists(dir.path() / "worst-courses" / "gen-11-3.json"));
    EXPECT_EQ(read_file(dir.path() / "worst-courses" / "gen-11-2-2.json"), host::generated_track_text(11, 2));
}

// Each cause of a DNF, from a plug-in that fails that way on every course.
TEST(Campaign, RobustnessNamesWhyCarsDidNotFinish) {
    TempDir dir;
    struct Case {
        const char* mode;
        const char* options;
        const char* cause;
    };
    const Case cases[] = {
        {"park", " --max-time 15", "blocked"},  // stops for good: blocked until the time limit
        {"crash", " --max-time 15", "fault"},   // aborts at its tenth step
        {"", " --max-time 3", "time_limit"},    // drives, but too slowly for the limit
    };
    for (const Case& c : cases) {
        setenv("KARVONA_RECORDER_MODE", c.mode, 1);
        const CommandRun r = race("alpha --generate 2 --seed 4 --json out.json" + plugin_folder(dir) + c.options, dir);
        unsetenv("KARVONA_RECORDER_MODE");
        EXPECT_EQ(r.status, std::string(c.mode) == "crash" ? 2 : 0) << c.mode << r.err;
        const auto doc = nlohmann::json::parse(read_file(dir.path() / "out.json"));
        const auto& alpha = doc["robustness"]["controllers"][0];
        EXPECT_EQ(alpha["finished"], 0) << c.mode;
        EXPECT_EQ(alpha["dnf"][c.cause], 2) << c.mode << " " << alpha.dump();
    }
}

}  // namespace
}  // namespace karvona::test

// The karvona-race command, run as a user runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "command_run.h"
#include "host_fixtures.h"
#include "karvona_test.h"

namespace fs = std::filesystem;

namespace karvona::test {
namespace {

// A plug-in folder holding two copies of the recording plug-in.
fs::path plugin_folder(const TempDir& dir) {
    const fs::path folder = dir.path() / "plugins";
    fs::create_directories(folder);
    fs::copy_file(recorder_file(), folder / "alpha.so");
    fs::copy_file(recorder_file(), folder / "beta.so");
    return folder;
}

TEST(Command, ListsTheBuiltInTracks) {
    TempDir dir;
    const CommandRun r = race("--list-tracks", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"default", "oval", "technical", "classic-a", "classic-b"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
}

TEST(Command, AllRacesEveryPluginOfTheFolderAndDrawsThePicture) {
    TempDir dir;
    const fs::path folder = plugin_folder(dir);
    // A build without cairo (the 32-bit one) races the same but draws nothing.
    const std::string plot = KARVONA_HOST_HAS_PLOT ? " --plot race.png" : "";
    const CommandRun r = race("--all --plugins '" + folder.string() + "'" + plot + " --json results.json --no-progress", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Track default"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("alpha"), std::string::npos);
    EXPECT_NE(r.out.find("beta"), std::string::npos);
    if (KARVONA_HOST_HAS_PLOT) {
        EXPECT_NE(r.out.find("Picture: race.png"), std::string::npos);
    }
    // What the plug-ins printed is in their logs, not in the table.
    EXPECT_EQ(r.out.find("Progress"), std::string::npos);
    EXPECT_NE(read_file(dir.path() / "race-logs" / "default" / "alpha" / "stdout.log").find("Init"), std::string::npos);
    if (KARVONA_HOST_HAS_PLOT) {
        EXPECT_EQ(read_file(dir.path() / "race.png").substr(1, 3), "PNG");
    }
    const auto doc = nlohmann::json::parse(read_file(dir.path() / "results.json"));
    EXPECT_EQ(doc["races"].size(), 2u);
}

TEST(Command, TrackBeforeThePluginTakesOneValue) {
    TempDir dir;
    const CommandRun r = race("--track oval '" + recorder_file().string() + "' --json --max-time 5", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["races"].size(), 1u);
    EXPECT_EQ(doc["races"][0]["track"], "oval");
}

TEST(Command, TournamentPrintsJsonAloneWhenAskedAndIsTheSameWhateverTheJobs) {
    TempDir dir;
    const fs::path folder = plugin_folder(dir);
    const CommandRun one = race("--tournament --plugins '" + folder.string() + "' --jobs 1 --json --max-time 20", dir);
    const CommandRun four = race("--tournament --plugins '" + folder.string() + "' --jobs 4 --json --max-time 20", dir);
    ASSERT_EQ(one.status, 0) << one.err;
    const auto doc = nlohmann::json::parse(one.out);  // standard output holds the JSON only
    EXPECT_EQ(doc["races"].size(), 2u * 5u);
    EXPECT_EQ(one.out, four.out);
}

TEST(Command, ErrorsNameTheFileAndTheReason) {
    TempDir dir;
    write_file(dir.path() / "broken.json", "{\"waypoints\": [[1, 2], [3 4]]}");
    struct Case {
        std::string args, message;
    };
    const Case cases[] = {
        {"nosuch.so", "karvona-race: nosuch.so: no such plug-in file"},
        {"'" + recorder_file().string() + "' --track broken.json",
         "karvona-race: broken.json: not valid JSON: parse error at line 1, column 27"},
        {"'" + recorder_file().string() + "' --track nowhere", "karvona-race: nowhere: no such track file"},
        {"'" + recorder_file().string() + "' --car nocar.json", "karvona-race: nocar.json: cannot open car file"},
        {"--all --plugins empty-folder", "karvona-race: empty-folder: no such plug-in folder"},
        {"", "name the plug-ins to race, or use --all or --tournament"},
    };
    for (const Case& c : cases) {
        const CommandRun r = race(c.args, dir);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    }
    // A file that is not a plug-in still gives a table, with the reason.
    const CommandRun r = race("'" + std::string(KARVONA_NOT_CONTROLLER) + "' --no-progress", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("not a controller plug-in: missing export"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace karvona::test

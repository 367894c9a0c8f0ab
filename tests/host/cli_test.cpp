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
    // The copies differ only in file name, and those names are what the tests look for in the
    // results table and the log folders.
    const fs::path folder = dir.path() / "plugins";
    fs::create_directories(folder);
    fs::copy_file(recorder_file(), folder / "alpha.so");
    fs::copy_file(recorder_file(), folder / "beta.so");
    return folder;
}

TEST(Command, ListsTheBuiltInTracks) {
    TempDir dir;
    const CommandRun r = run_command({"--list-tracks"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // These five tracks are also what the tournament test counts on when it expects five races for
    // each plug-in.
    for (const char* name : {"default", "oval", "technical", "classic-a", "classic-b"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
}

TEST(Command, AllRacesEveryPluginOfTheFolderAndDrawsThePicture) {
    TempDir dir;
    const fs::path folder = plugin_folder(dir);
    std::vector<std::string> args{"--all", "--plugins", folder.string(), "--json", "results.json", "--no-progress"};
    // A build without cairo (the 32-bit one) races the same but draws nothing.
    if (KARVONA_HOST_HAS_PLOT) args.insert(args.end(), {"--plot", "race.png"});
    const CommandRun r = run_command(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Track default"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("alpha"), std::string::npos);
    EXPECT_NE(r.out.find("beta"), std::string::npos);
    if (KARVONA_HOST_HAS_PLOT) {
        EXPECT_NE(r.out.find("Picture: race.png"), std::string::npos);
    }
    // What the plug-ins printed is in their logs, not in the table.
    EXPECT_EQ(r.out.find("Progress"), std::string::npos);
    // Without --logs the logs go to race-logs under the working folder, then by track and plug-in.
    // The default track is raced because the command names none.
    EXPECT_NE(read_file(dir.path() / "race-logs" / "default" / "alpha" / "stdout.log").find("Init"), std::string::npos);
    if (KARVONA_HOST_HAS_PLOT) {
        // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset
        // of 1.
        EXPECT_EQ(read_file(dir.path() / "race.png").substr(1, 3), "PNG");
    }
    const auto doc = nlohmann::json::parse(read_file(dir.path() / "results.json"));
    // One track and two plug-ins give two entries: the list holds one for each car.
    EXPECT_EQ(doc["races"].size(), 2u);
}

TEST(Command, TrackBeforeThePluginTakesOneValue) {
    TempDir dir;
    // If --track took more than one value, it would swallow the plug-in path that follows it. The
    // path is quoted because race() goes through the shell. --json is followed by another option
    // instead of a file name, so the JSON is printed.
    const CommandRun r = race("--track oval '" + recorder_file().string() + "' --json --max-time 5", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["races"].size(), 1u);
    EXPECT_EQ(doc["races"][0]["track"], "oval");
}

TEST(Command, TournamentPrintsJsonAloneWhenAskedAndIsTheSameWhateverTheJobs) {
    TempDir dir;
    const fs::path folder = plugin_folder(dir);
    const std::vector<std::string> args{"--tournament", "--plugins", folder.string(), "--json", "--max-time", "20"};
    std::vector<std::string> one = args, four = args;
    one.insert(one.end(), {"--jobs", "1"});
    four.insert(four.end(), {"--jobs", "4"});
    // Both runs write to the same output files in `dir`. That works because run_command() waits
    // for the end and returns the text before the second run starts.
    const CommandRun r1 = run_command(one, dir);
    const CommandRun r4 = run_command(four, dir);
    ASSERT_EQ(r1.status, 0) << r1.err;
    const auto doc = nlohmann::json::parse(r1.out);  // standard output holds the JSON only
    // Two plug-ins on five built-in tracks make ten entries.
    EXPECT_EQ(doc["races"].size(), 2u * 5u);
    // The text must match byte for byte, so the order of the races may not depend on which job
    // ends first, and nothing that varies between runs, such as elapsed time, may be printed.
    EXPECT_EQ(r1.out, r4.out);
}

TEST(Command, ErrorsNameTheFileAndTheReason) {
    TempDir dir;
    // The comma between 3 and 4 is left out. The parser notices at the 4, which is the 27th
    // character, and the expected message below names that column.
    write_file(dir.path() / "broken.json", "{\"waypoints\": [[1, 2], [3 4]]}");
    const std::string recorder = recorder_file().string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"nosuch.so"}, "karvona-race: nosuch.so: no such plug-in file"},
        {{recorder, "--track", "broken.json"},
         "karvona-race: broken.json: not valid JSON: parse error at line 1, column 27"},
        {{recorder, "--track", "nowhere"}, "karvona-race: nowhere: no such track file"},
        {{recorder, "--car", "nocar.json"}, "karvona-race: nocar.json: cannot open car file"},
        {{"--all", "--plugins", "empty-folder"}, "karvona-race: empty-folder: no such plug-in folder"},
        {{}, "name the plug-ins to race, or use --all or --tournament"},
    };
    // Each case must end with status 1, the one for a command that could not start racing, and the
    // message must name the argument as the user typed it.
    for (const Case& c : cases) {
        const CommandRun r = run_command(c.args, dir);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << testing::PrintToString(c.args) << "\n" << r.err;
    }
    // A file that is not a plug-in still gives a table, with the reason.
    const CommandRun r = run_command({KARVONA_NOT_CONTROLLER, "--no-progress"}, dir);
    // Status 2 rather than 1: the command line was fine and a table was printed, but the car in it
    // could not race.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("not a controller plug-in: missing export"), std::string::npos) << r.out;
}

TEST(Command, VersionAndHelp) {
    TempDir dir;
    const CommandRun version = run_command({"--version"}, dir);
    EXPECT_EQ(version.status, 0) << version.err;
    // The whole output is compared, newline included, so an extra line would fail.
    EXPECT_EQ(version.out, std::string("karvona-race ") + KARVONA_PROJECT_VERSION + "\n");
    const CommandRun help = run_command({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    for (const char* text :
         {"--call-timeout", "--wall-timeout", "--log-limit", "--fail-on-dnf", "Exit status:", "stderr.log"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

// One row per exit status the command documents.
TEST(Command, ExitStatuses) {
    TempDir dir;
    write_file(dir.path() / "square.json", square_track_json());
    // A plain file where two of the rows ask for a folder, so creating that folder has to fail.
    write_file(dir.path() / "in-the-way", "");
    const std::string recorder = recorder_file().string();
    const std::string fixtures = KARVONA_HOST_FIXTURES;
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;  // expected on standard error ("" when no check)
    };
    // Running out of time is a result and ends with 0, unless --fail-on-dnf turns it into 2. A
    // plug-in that crashes or hangs also gives 2, while a bad option, name or output path gives 1.
    const Row rows[] = {
        {{recorder, "--track", "square.json"}, 0, ""},
        {{recorder, "--track", "square.json", "--max-time", "2"}, 0, ""},  // a DNF is a race
        {{recorder, "--track", "square.json", "--max-time", "2", "--fail-on-dnf"}, 2, ""},
        {{recorder, "--track", "square.json", "--fail-on-dnf"}, 0, ""},
        {{fixtures + "/fault_segv.so", "--track", "square.json"}, 2, ""},
        {{fixtures + "/fault_hang_init.so", "--call-timeout", "1"}, 2, ""},
        {{recorder, "--lasp", "3"}, 1, "unknown option --lasp (did you mean --laps?)"},
        {{recorder, "--laps", "x"}, 1, "--laps"},
        {{recorder, "--track", "ovl"}, 1, "ovl: no such track file (did you mean oval?)"},
        {{"ferow", "--plugins", fs::path(recorder).parent_path().string()}, 1, ""},
        {{"host_recordr"}, 1, "(did you mean host_recorder?)"},
        {{recorder, "--logs", "in-the-way/logs"}, 1, "in-the-way/logs: cannot create the folder (--logs)"},
        {{recorder, "--telemetry", "in-the-way"}, 1, "in-the-way: cannot create the folder (--telemetry)"},
        {{recorder, "--json", "no-folder/results.json"},
         1,
         "no-folder/results.json: no such folder no-folder (--json)"},
        {{recorder, "--plot", "plots/race.svg"}, 1, "(--plot)"},
        {{recorder, "--log-limit", "lots"}, 1, "--log-limit lots: expected a size"},
        {{recorder, "--call-timeout", "-1"}, 1, "--call-timeout"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        // Common options for all rows: no progress display, and logs in a folder beside the other
        // files of the test.
        args.insert(args.end(), {"--no-progress", "--logs", "logs"});
        // A row with its own --logs drops the pair just added, which is the last two arguments,
        // and keeps --no-progress. This has to come before anything else is appended, or the wrong
        // two would go.
        if (std::find(row.args.begin(), row.args.end(), "--logs") != row.args.end()) args.resize(args.size() - 2);
        // The misspelt name needs a folder to be looked up in, so that the command can suggest the
        // plug-in lying there.
        if (args.front() == "host_recordr") args.insert(args.end(), {"--plugins", fixtures});
        const CommandRun r = run_command(args, dir);
        EXPECT_EQ(r.status, row.status) << testing::PrintToString(args) << "\n" << r.err;
        EXPECT_NE(r.err.find(row.err), std::string::npos) << testing::PrintToString(args) << "\n" << r.err;
        // Status 1 promises that the command gave up before any race, so no results table may have
        // been printed.
        if (row.status == 1) {
            EXPECT_TRUE(r.out.empty()) << "nothing raced: " << r.out;
        }
    }
    // An unwritable --logs raced nothing: no car folder anywhere.
    EXPECT_FALSE(fs::exists(dir.path() / "in-the-way" / "logs"));
}

}  // namespace
}  // namespace karvona::test

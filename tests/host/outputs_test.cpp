// The command's outputs as a user meets them when something goes wrong:
// every file is written whole or not at all, a link at its name is
// replaced and not followed, a pipe or a device is written in place, one
// output that cannot be written loses no other, a full standard output is
// an error, and two runs cannot share a --logs folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "command_run.h"
#include "host_fixtures.h"
#include "karvona/host/output_file.h"
#include "karvona_test.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace karvona::test {
namespace {

std::string fixture(const std::string& name) {
    return (fs::path(KARVONA_HOST_FIXTURES) / ("fault_" + name + ".so")).string();
}

bool valid_json(const std::string& text) { return json::accept(text); }

// A temporary file of the JSON's, beside it, while it is being written.
bool writing_beside(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(".results.json.", 0) == 0) return true;
    return false;
}

// Killed outright while it writes its JSON, the run leaves either the old
// file as it was or the whole new one, never a part.
TEST(Outputs, AKillWhileTheJsonIsWrittenLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string old = "{\"old\": true}\n";
    int caught_writing = 0;
    for (int attempt = 0; attempt < 10 && caught_writing == 0; ++attempt) {
        write_file(dir.path() / "results.json", old);
        bool writing = false;
        const CommandRun r = run_command({"--generate", "200", "--seed", "3", "--plugins", KARVONA_TEST_PLUGIN_DIR,
                                          "--json", "results.json", "--no-progress", "--max-time", "5"},
                                         dir, [&](pid_t host) {
                                             const auto until =
                                                 std::chrono::steady_clock::now() + std::chrono::seconds(30);
                                             while (!writing && std::chrono::steady_clock::now() < until)
                                                 writing = writing_beside(dir.path());
                                             kill(host, SIGKILL);
                                         });
        const std::string now = read_file(dir.path() / "results.json");
        EXPECT_TRUE(now == old || valid_json(now)) << now.size() << " bytes";
        if (writing && r.signal == SIGKILL && now == old) ++caught_writing;
    }
    EXPECT_GT(caught_writing, 0) << "never killed the host while it wrote its JSON";
}

// A file written piece by piece (a campaign's JSON as its races end) is
// beside its target until committed: abandoned, it leaves the old file and
// nothing else; a write that fails is the commit's error, naming the file.
TEST(Outputs, AFileWrittenPieceByPieceAppearsWholeOnlyWhenCommitted) {
    TempDir dir;
    const fs::path target = dir.path() / "results.json";
    write_file(target, "old");
    {
        host::OutputFileStream out(target);
        out.stream() << std::string(200000, 'x');  // beyond one buffer
        EXPECT_EQ(read_file(target), "old");
        EXPECT_TRUE(writing_beside(dir.path()));
    }
    EXPECT_EQ(read_file(target), "old");
    EXPECT_FALSE(writing_beside(dir.path()));
    {
        host::OutputFileStream out(target);
        out.stream() << "new" << std::string(100000, 'y');
        out.commit();
    }
    EXPECT_EQ(read_file(target), "new" + std::string(100000, 'y'));
    EXPECT_FALSE(writing_beside(dir.path()));
    host::OutputFileStream full("/dev/full");
    full.stream() << "x";
    try {
        full.commit();
        ADD_FAILURE() << "a write to /dev/full succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/dev/full: cannot write: No space left on device"), std::string::npos)
            << e.what();
    }
}

TEST(Outputs, ALinkAtAnOutputsNameIsReplacedNotFollowed) {
    TempDir dir;
    write_file(dir.path() / "square.json", square_track_json());
    fs::create_symlink(dir.path() / "elsewhere.json", dir.path() / "results.json");
    const CommandRun r =
        race("'" + recorder_file().string() + "' --track square.json --json results.json --no-progress", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.json"));
    EXPECT_FALSE(fs::is_symlink(dir.path() / "results.json"));
    EXPECT_TRUE(valid_json(read_file(dir.path() / "results.json")));
}

// A pipe (what a shell's >(cmd) gives) is written in place, as is a device.
TEST(Outputs, APipeIsWrittenInPlace) {
    TempDir dir;
    write_file(dir.path() / "square.json", square_track_json());
    ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream in(dir.path() / "pipe", std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    const CommandRun r = race("'" + recorder_file().string() + "' --track square.json --json pipe --no-progress", dir);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(valid_json(received)) << received.substr(0, 200);
    EXPECT_TRUE(fs::is_fifo(dir.path() / "pipe"));
}

// Nothing written is not success: a full device as the JSON file or as
// standard output fails the command, naming what could not be written.
TEST(Outputs, AFullDeviceIsAnError) {
    TempDir dir;
    write_file(dir.path() / "square.json", square_track_json());
    const std::string car = "'" + recorder_file().string() + "' --track square.json --no-progress";
    const CommandRun file = race(car + " --json /dev/full", dir);
    EXPECT_EQ(file.status, 1);
    EXPECT_NE(file.err.find("/dev/full: cannot write: No space left on device"), std::string::npos) << file.err;
    const fs::path err = dir.path() / "full.txt";
    const int raw = std::system(("cd '" + dir.path().string() + "' && '" + KARVONA_RACE_EXE + "' " + car +
                                 " --json > /dev/full 2>'" + err.string() + "'")
                                    .c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
    EXPECT_NE(read_file(err).find("standard output: cannot write: No space left on device"), std::string::npos)
        << read_file(err);
}

// A worst course that cannot be saved (a folder in its way) costs that file
// only: the other courses, the report and the JSON are all written.
TEST(Outputs, AWorstCourseThatCannotBeSavedLosesNothingElse) {
    TempDir dir;
    fs::create_directories(dir.path() / "worst" / "gen-1-2.json");
    const CommandRun r =
        race("'" + recorder_file().string() +
                 "' --generate 3 --seed 1 --max-time 5 --worst worst --json results.json --no-progress",
             dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("gen-1-2.json: cannot write"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir.path() / "worst" / "gen-1-1.json"));
    EXPECT_TRUE(fs::exists(dir.path() / "worst" / "gen-1-3.json"));
    EXPECT_TRUE(valid_json(read_file(dir.path() / "results.json")));

    // So does merge, with the same status.
    const std::string part = "'" + recorder_file().string() + "' --generate 3 --seed 1 --max-time 5 --no-progress";
    ASSERT_EQ(race(part + " --shard 1/2 --json p1.json", dir).status, 0);
    ASSERT_EQ(race(part + " --shard 2/2 --json p2.json", dir).status, 0);
    fs::remove_all(dir.path() / "worst" / "gen-1-1.json");
    const CommandRun merged = race("merge p1.json p2.json --worst worst --json merged.json", dir);
    EXPECT_EQ(merged.status, 1) << merged.err;
    EXPECT_NE(merged.err.find("gen-1-2.json: cannot write"), std::string::npos) << merged.err;
    EXPECT_TRUE(fs::exists(dir.path() / "worst" / "gen-1-1.json"));
    EXPECT_EQ(read_file(dir.path() / "merged.json"), read_file(dir.path() / "results.json"));
}

// A campaign's robustness picture that cannot be drawn (here its file leads
// to a full device) costs the picture only: the report and the JSON are written.
TEST(Outputs, ARobustnessPictureThatCannotBeDrawnLosesNothingElse) {
    TempDir dir;
    fs::create_symlink("/dev/full", dir.path() / "robustness.png");
    const CommandRun r = race("'" + recorder_file().string() +
                                  "' --generate 2 --seed 1 --max-time 5 --plot robustness.png --json results.json "
                                  "--no-progress",
                              dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("robustness.png"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Robustness over 2 courses"), std::string::npos) << r.out;
    EXPECT_TRUE(valid_json(read_file(dir.path() / "results.json")));
}

// A second run on the folder of logs of a run still going is refused at
// once; the first is not disturbed.
TEST(Outputs, TwoRunsCannotShareAFolderOfLogs) {
    TempDir dir;
    write_file(dir.path() / "square.json", square_track_json());
    CommandRun second{};
    const CommandRun first = run_command(
        {fixture("slow"), "--track", "square.json", "--call-timeout", "10", "--wall-timeout", "2", "--logs", "logs",
         "--json", "first.json", "--no-progress"},
        dir, [&](pid_t) {
            for (int i = 0; i < 500 && !fs::exists(dir.path() / "logs" / "square" / "fault_slow" / "pid"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            second = race("'" + recorder_file().string() + "' --track square.json --logs logs --no-progress", dir);
        });
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("logs: another karvona-race run is using this folder (--logs)"), std::string::npos)
        << second.err;
    EXPECT_EQ(first.status, 2) << first.err;
    const json doc = json::parse(read_file(dir.path() / "first.json"));
    EXPECT_EQ(doc["races"][0]["cars"][0]["error"],
              "still driving after the wall-clock limit of 2 s, in Progress at step 1 (0:00.03)");
}

}  // namespace
}  // namespace karvona::test

namespace karvona::test {
namespace {

std::string square_named(const std::string& name) {
    std::string text = square_track_json();
    const std::string from = "\"name\": \"square\"";
    text.replace(text.find(from), from.size(), "\"name\": \"" + name + "\"");
    return text;
}

// Names joined from a track's and a plug-in's ("a" + "b_c", "a_b" + "c")
// never make one file of two cars: every car keeps its telemetry file and
// every race its replay page.
TEST(Outputs, JoinedNamesThatMeetStillGiveOneFileEach) {
    TempDir dir;
    for (const char* track : {"a", "a_b", "x", "x-y"})
        write_file(dir.path() / (std::string(track) + ".json"), square_named(track));
    for (const char* label : {"b_c", "c", "y-z", "z"})
        fs::copy_file(recorder_file(), dir.path() / (std::string(label) + ".so"));
    const CommandRun r = race(
        "./b_c.so ./c.so ./y-z.so ./z.so --tournament --track a.json --track a_b.json --track x.json "
        "--track x-y.json --max-time 3 --telemetry tel --replay index.html --json results.json "
        "--no-progress",
        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(read_file(dir.path() / "results.json"));
    std::set<std::string> telemetry;
    for (const json& race : doc["races"]) telemetry.insert(race["cars"][0]["telemetry_file"].get<std::string>());
    EXPECT_EQ(telemetry.size(), 16u);
    for (const std::string& file : telemetry) EXPECT_TRUE(fs::exists(file)) << file;
    std::size_t pages = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().extension() == ".html" && entry.path().filename() != "index.html") ++pages;
    EXPECT_EQ(pages, 16u);
    EXPECT_TRUE(fs::exists(dir.path() / "tel" / "a_b_c.csv"));
    EXPECT_TRUE(fs::exists(dir.path() / "tel" / "a_b_c-2.csv"));
}

}  // namespace
}  // namespace karvona::test

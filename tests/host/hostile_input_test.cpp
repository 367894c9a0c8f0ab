// karvona-race given hostile input, one case each: every one gets a clear
// message naming the file and the place, or races safely; nothing is
// written outside the output folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_run.h"
#include "host_fixtures.h"
#include "karvona_test.h"

namespace fs = std::filesystem;

namespace karvona::test {
namespace {

std::string track_named(const std::string& name) {
    return R"({"name": ")" + name + R"(", "road_width": 30, "pass_radius": 8,
               "start": {"x": -150, "y": -100, "heading": 0},
               "waypoints": [[100, -100], [100, 100], [-100, 100], [-100, -100]]})";
}

// Every file below `root`, relative to it.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> files;
    if (!fs::is_directory(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
    return files;
}

// A track name that climbs out of --logs and --telemetry, or is an absolute
// path: the race writes its logs, the controller's files and the telemetry
// inside those folders, under the escaped name.
TEST(HostileInput, TrackNamesStayInsideTheOutputFolders) {
    TempDir dir;
    const std::string unique = dir.path().filename().string();
    const std::string names[] = {"../../../" + unique + "-escaped", "/tmp/" + unique + "-absolute"};
    for (const std::string& name : names) {
        TempDir work;
        write_file(work.path() / "t.json", track_named(name));
        ScopedEnv mode("KARVONA_RECORDER_MODE", "write");
        const CommandRun r = race("'" + recorder_file().string() +
                                      "' --track t.json --logs out/logs --telemetry out/tel --max-time 2 --no-progress",
                                  work);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string csv = "_" + recorder_file().stem().string() + ".csv";
        for (const fs::path& outside : {dir.path().parent_path() / (unique + "-escaped"),
                                        dir.path().parent_path() / (unique + "-escaped" + csv),
                                        fs::path("/tmp/" + unique + "-absolute"),
                                        fs::path("/tmp/" + unique + "-absolute" + csv)})
            EXPECT_FALSE(fs::exists(outside)) << outside;
        for (const std::string& file : files_below(work.path())) {
            const bool expected = file == "t.json" || file == "stdout.txt" || file == "stderr.txt" ||
                                  file.rfind("out/logs/", 0) == 0 || file.rfind("out/tel/", 0) == 0;
            EXPECT_TRUE(expected) << file;
            for (const fs::path& part : fs::path(file)) EXPECT_NE(part, "..") << file;
        }
        // One folder per track, one per car below it; the controller's own
        // file lands in the car's folder.
        const std::vector<std::string> logs = files_below(work.path() / "out" / "logs");
        EXPECT_EQ(logs.size(), 2u) << name;
        if (logs.empty()) continue;
        const fs::path car_dir = work.path() / "out" / "logs" / fs::path(logs[0]).parent_path();
        EXPECT_EQ(car_dir.filename(), recorder_file().stem());
        EXPECT_TRUE(fs::exists(car_dir / "stdout.log"));
        EXPECT_TRUE(fs::exists(car_dir / "recorder-was-here.txt"));
        EXPECT_EQ(files_below(work.path() / "out" / "tel").size(), 1u);
    }
}

}  // namespace
}  // namespace karvona::test

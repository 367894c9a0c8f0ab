// karvona-race given hostile input, one case each: every one gets a clear
// message naming the file and the place, or races safely; nothing is
// written outside the output folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_run.h"
#include "host_fixtures.h"
#include "karvona/host/plan.h"
#include "karvona_test.h"

namespace fs = std::filesystem;

namespace karvona::test {
namespace {

std::string track_named(const std::string& name) {
    // The name goes into the JSON text unescaped, so it must not hold quotes or backslashes.
    // Slashes and dots are fine.
    return R"({"name": ")" + name + R"(", "road_width": 30, "pass_radius": 8,
               "start": {"x": -150, "y": -100, "heading": 0},
               "waypoints": [[100, -100], [100, 100], [-100, 100], [-100, -100]]})";
}

// Every file below `root`, relative to it.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> files;
    // A missing folder counts as one without files, so a caller can compare the count without
    // checking first. The order of the result is whatever the directory iterator gives.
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
    // Joined unescaped to out/logs, three steps up lead past logs, out and the work folder into
    // the folder that holds it, which is where the check below looks. The temporary folder's name
    // is part of both targets, so that files of another run are not mistaken for an escape.
    const std::string names[] = {"../../../" + unique + "-escaped", "/tmp/" + unique + "-absolute"};
    for (const std::string& name : names) {
        // A new folder for each name keeps the file counts below from including the previous
        // race's output.
        TempDir work;
        write_file(work.path() / "t.json", track_named(name));
        // In this mode the recorder also leaves a file of its own, which shows where the
        // controller's working directory was.
        ScopedEnv mode("KARVONA_RECORDER_MODE", "write");
        const CommandRun r = race("'" + recorder_file().string() +
                                      "' --track t.json --logs out/logs --telemetry out/tel --max-time 2 --no-progress",
                                  work);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string csv = "_" + recorder_file().stem().string() + ".csv";
        // Each target is looked for both as a folder of logs and with the plug-in's name and
        // ".csv" appended, as a telemetry file would be named.
        for (const fs::path& outside :
             {dir.path().parent_path() / (unique + "-escaped"), dir.path().parent_path() / (unique + "-escaped" + csv),
              fs::path("/tmp/" + unique + "-absolute"), fs::path("/tmp/" + unique + "-absolute" + csv)})
            EXPECT_FALSE(fs::exists(outside)) << outside;
        // Whatever the race left in its working folder must be the track, the two captured streams
        // or something below the two output folders.
        for (const std::string& file : files_below(work.path())) {
            const bool expected = file == "t.json" || file == "stdout.txt" || file == "stderr.txt" ||
                                  file.rfind("out/logs/", 0) == 0 || file.rfind("out/tel/", 0) == 0;
            EXPECT_TRUE(expected) << file;
            // Whole path components are compared, so an escaped name that merely contains two dots
            // is accepted.
            for (const fs::path& part : fs::path(file)) EXPECT_NE(part, "..") << file;
        }
        // One folder per track, one per car below it; the controller's own
        // file lands in the car's folder.
        const std::vector<std::string> logs = files_below(work.path() / "out" / "logs");
        // The three files are the two logs and the recorder's own file. This does not end the
        // test, so the second name is still tried, and the next line guards logs[0] against an
        // empty list.
        EXPECT_EQ(logs.size(), 3u) << name;
        if (logs.empty()) continue;
        // Any of the files will do, whatever order they were listed in, because all three belong
        // in the car's folder.
        const fs::path car_dir = work.path() / "out" / "logs" / fs::path(logs[0]).parent_path();
        EXPECT_EQ(car_dir.filename(), recorder_file().stem());
        EXPECT_TRUE(fs::exists(car_dir / "stdout.log"));
        EXPECT_TRUE(fs::exists(car_dir / "stderr.log"));
        EXPECT_TRUE(fs::exists(car_dir / "recorder-was-here.txt"));
        EXPECT_EQ(files_below(work.path() / "out" / "tel").size(), 1u);
    }
}

std::string square_with(const std::string& start, const std::string& waypoints, const std::string& extra = "") {
    return "{" + extra + "\"start\": " + start + ",\n \"waypoints\": " + waypoints + "}";
}

// Each input is refused with a message that names the file (or the option),
// the place and the valid range; nothing races.
TEST(HostileInput, RefusedWithTheFileThePlaceAndTheRange) {
    TempDir dir;
    const std::string square = "[[100, -100], [100, 100], [-100, 100], [-100, -100]]";
    const std::string start = R"({"x": -150, "y": -100})";
    // 1e39 is too large for a float while the 1e30 of the next file fits one. Both are valid
    // doubles, so they have to fail on the coordinate range and not in the JSON reader.
    write_file(dir.path() / "wide.json", square_with(start, "[[1e39, -100], [100, 100], [-100, 100]]"));
    write_file(dir.path() / "huge.json", square_with(start, "[[100, -100], [1e30, 100], [-100, 100]]"));
    // 1e400 exceeds even a double, so this one fails while the JSON is read. On its third line
    // come a space and a bracket, then the number, hence column 3.
    write_file(dir.path() / "overflow.json", square_with(start, "[[100, -100],\n [1e400, 100], [-100, 100]]"));
    write_file(dir.path() / "far.json", square_with(R"({"x": 2e9, "y": -100})", square));
    // Within the coordinate range but too far from the course: the first waypoint is at x 100 with
    // the same y, so the distance is 100 + 20000 = 20100, above the 10000 allowed.
    write_file(dir.path() / "far_in_range.json", square_with(R"({"x": -20000, "y": -100})", square));
    write_file(dir.path() / "twice.json", square_with(start, square, "\"laps\": 2, \"laps\": 3, "));
    write_file(dir.path() / "twice_inside.json", square_with(R"({"x": -150, "y": -100, "x": 5})", square));
    write_file(dir.path() / "deep.json", std::string(100, '[') + std::string(100, ']'));
    write_file(dir.path() / "thin.car", R"({"wheelbase": 1e-300})");
    write_file(dir.path() / "lock.car", R"({"max_steer_deg": 1e6})");
    write_file(dir.path() / "twice.car", R"({"grip": 14, "grip": 140})");
    write_file(dir.path() / "nan.car", R"({"grip": 1e999})");
    write_file(dir.path() / "ok.json", square_with(start, square));
    fs::create_directory(dir.path() / "folder.json");
    // Opening a FIFO for reading waits until someone opens it for writing, and nobody does here.
    // The host has to look at the kind of file first, or it would hang.
    ASSERT_EQ(mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
    {
        std::ofstream big(dir.path() / "big.json");
        big << "{}";
    }
    // One byte over the limit. The stream above is closed by its block, so its two bytes are in
    // the file before the size changes.
    fs::resize_file(dir.path() / "big.json", (std::uintmax_t{64} << 20) + 1);  // sparse: nothing is written

    struct Case {
        // The message may be just a part of the error output, so some cases leave out its
        // beginning or its end.
        std::string args, message;
    };
    // The step limits follow from the arguments: 86400 s at 0.0001 s is 864000000 steps, and 12
    // bytes for each of 22369621 steps just fits into 256 MiB. In the last case 20000000 steps are
    // below that number, but with a plot a car keeps more per step, so they are refused too.
    const Case cases[] = {
        {"--track /dev/zero", "karvona-race: /dev/zero: is a device, not a track file"},
        {"--car /dev/zero", "karvona-race: /dev/zero: is a device, not a car file"},
        {"--track fifo.json", "karvona-race: fifo.json: is a FIFO, not a track file"},
        {"--car fifo.json", "karvona-race: fifo.json: is a FIFO, not a car file"},
        {"--track folder.json", "karvona-race: folder.json: is a folder, not a track file"},
        {"--track big.json", "karvona-race: big.json: is larger than the 64 MiB a track file may have"},
        {"--track wide.json",
         "karvona-race: wide.json: waypoints[0][0]: expected a coordinate from -1000000 to 1000000"},
        {"--track huge.json",
         "karvona-race: huge.json: waypoints[1][0]: expected a coordinate from -1000000 to 1000000"},
        {"--track overflow.json",
         "karvona-race: overflow.json: not valid JSON: the number 1e400 at line 3, column 3 is beyond the range of a "
         "double"},
        {"--track far.json", "karvona-race: far.json: start.x: expected a coordinate from -1000000 to 1000000"},
        {"--track far_in_range.json",
         "karvona-race: far_in_range.json: start: lies 20100 units from waypoints[0]; it may be at most 10000 away"},
        {"--track twice.json", "karvona-race: twice.json: duplicate key \"laps\""},
        {"--track twice_inside.json", "karvona-race: twice_inside.json: start: duplicate key \"x\""},
        {"--track deep.json",
         "karvona-race: deep.json: [0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]: nested deeper than 16 levels"},
        {"--car thin.car", "karvona-race: thin.car: \"wheelbase\" must be a number from 0.1 to 100"},
        {"--car lock.car", "karvona-race: lock.car: \"max_steer_deg\" must be a number above 0 and at most 80"},
        {"--car twice.car", "karvona-race: twice.car: duplicate key \"grip\""},
        {"--car nan.car", "karvona-race: nan.car: not valid JSON: the number 1e999 at line 1, column 10 is beyond"},
        {"--dt 1e-300", "--dt: \"1e-300\": expected a time step from 0.0001 to 1 second"},
        {"--dt 0", "--dt: \"0\": expected a time step from 0.0001 to 1 second"},
        {"--dt nan", "--dt: \"nan\": expected a time step from 0.0001 to 1 second"},
        {"--dt 1e309", "--dt: \"1e309\": expected a time step from 0.0001 to 1 second"},
        {"--max-time 1e300", "--max-time: \"1e300\": expected a time limit above 0 and at most 86400 seconds"},
        {"--max-time nan", "--max-time: \"nan\": expected a time limit above 0 and at most 86400 seconds"},
        {"--max-time -inf", "--max-time: \"-inf\": expected a time limit above 0 and at most 86400 seconds"},
        {"--max-time 0.01",
         "karvona-race: the time limit of 0.01 s is shorter than one time step (0.0333333 s): the race "
         "would have no step"},
        {"--laps 0", "--laps: \"0\": expected a number of laps, a whole number from 1 to 1000"},
        {"--laps 1001", "--laps: \"1001\": expected a number of laps, a whole number from 1 to 1000"},
        {"--laps 99999999999999999999", "--laps: \"99999999999999999999\": expected a number of laps"},
        {"--laps 2.5", "--laps: \"2.5\": expected a number of laps"},
        {"--jobs 0", "--jobs: \"0\": expected a number of cars driving at once, a whole number from 1 to 1024"},
        {"--jobs 1e9", "--jobs: \"1e9\": expected a number of cars driving at once, a whole number from 1 to 1024"},
        {"--call-timeout nan", "--call-timeout: \"nan\": expected seconds from 0 (no limit) to 86400"},
        {"--call-timeout -1", "--call-timeout: \"-1\": expected seconds from 0 (no limit) to 86400"},
        {"--wall-timeout 1e309", "--wall-timeout: \"1e309\": expected seconds from 0 (no limit) to 86400"},
        {"--seed -1", "--seed: \"-1\": expected a seed, a whole number from 0 to 18446744073709551615"},
        {"--seed 18446744073709551616", "--seed: \"18446744073709551616\": expected a seed"},
        {"--seed 1.5", "--seed: \"1.5\": expected a seed"},
        // Memory a car would keep, refused before any race rather than missing in the middle of the run.
        {"--dt 0.0001 --max-time 86400",
         "karvona-race: --dt 0.0001 with a time limit of 86400 s makes races of 864000000 steps, more than a car may "
         "keep (22369621: 12 bytes a step for the host's re-drive)"},
        {"--dt 0.0001 --max-time 2000 --plot x.png",
         "with a time limit of 2000 s makes races of 20000000 steps, more than a car may keep ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CommandRun r = race("'" + recorder_file().string() + "' --no-progress " + c.args, dir);
        EXPECT_NE(r.status, 0);
        // 124 is the exit status of a command stopped by a timeout. It is not zero either, so the
        // check above alone would take a hang for a refusal.
        EXPECT_NE(r.status, 124) << "timed out";
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A race announces its course with this word on standard output, and its logs go to
        // race-logs by default. Neither may appear after a refusal.
        EXPECT_EQ(r.out.find("Track "), std::string::npos) << "nothing races";
        EXPECT_FALSE(fs::exists(dir.path() / "race-logs"));
    }
    // The parts of a sharded run are read like track files.
    for (const char* part : {"fifo.json", "/dev/zero", "twice.json"}) {
        // /dev/zero never ends and the FIFO never starts, so these inputs would block or exhaust a
        // merge that simply read its parts.
        const CommandRun merged = race(std::string("merge ") + part, dir);
        EXPECT_EQ(merged.status, 1) << part;
        EXPECT_EQ(merged.err.rfind(std::string("karvona-race: ") + part + ": ", 0), 0u) << merged.err;
    }
    // The same check of the file's kind names what was expected here, a results file instead of a
    // track file.
    EXPECT_NE(race("merge fifo.json", dir).err.find("is a FIFO, not a results file"), std::string::npos);

    // The extremes that are in range race, at least one step each.
    const CommandRun r = race("'" + recorder_file().string() +
                                  "' --no-progress --max-time 0.01 --dt 0.0001 --laps 1000 "
                                  "--jobs 1024 --track ok.json --json",
                              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["races"][0]["laps"], 1000);
    // 0.01 s at 0.0001 s per step is 100 steps, and not 99 through rounding. The 1000 laps are far
    // from done by then, so the time limit ends the race.
    EXPECT_EQ(doc["races"][0]["cars"][0]["steps"], 100);
}

// The largest course the ranges allow: lengths beyond 32 bits are printed
// as they are (a 32-bit long would overflow), and the automatic time limit
// stops at one day.
TEST(HostileInput, TheLargestCoursePrintsItsLengthAndCapsTheTimeLimit) {
    TempDir dir;
    std::string list;
    // The points alternate between two opposite corners of the allowed square. Their number is
    // even, so the way back to the first is a full diagonal as well: 800 times 2828427.12 is about
    // 2262741700, more than the 2147483647 a 32-bit long can hold.
    for (int i = 0; i < 800; ++i) list += i == 0 ? "[-1e6, -1e6]" : i % 2 ? ", [1e6, 1e6]" : ", [-1e6, -1e6]";
    // The start lies 10 units from the first waypoint, because a start more than 10000 away would
    // be refused.
    const std::string text = R"({"name": "vast", "start": {"x": -999990, "y": -1e6}, "waypoints": [)" + list + "]}";
    write_file(dir.path() / "vast.json", text);
    const CommandRun r = race("'" + recorder_file().string() + "' --track vast.json --max-time 0.1 --no-progress", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Track vast: 800 waypoints, 2262741700 units per lap"), std::string::npos) << r.out;
    // A thousand laps of this course would need far more than a day at any plausible speed, so the
    // result has to be the cap itself.
    EXPECT_EQ(host::automatic_time_limit(host::parse_track(text, "vast.json"), 1000), host::kMaxRaceTime);
}

// Set up through the library instead of the command line, a race that could
// not run (a step count beyond a long, no step at all, too many waypoints)
// is refused before any car starts.
TEST(HostileInput, UnusableRaceSetupsAreRefusedByThePlan) {
    struct Case {
        double dt, max_time;
        int laps;
        const char* message;
    };
    // Each case breaks one rule and keeps to the others. The first asks for about 1e301 steps,
    // which has to be noticed before the number is converted to an integer. The last has 4
    // waypoints times 10000000 laps, which makes 40000000.
    const Case cases[] = {
        {1e-300, 10.0, 1, "square: the race would have more than 2000000000 steps"},
        {0.1, 0.01, 1, "square: the time limit of 0.01 s is shorter than one time step (0.1 s)"},
        {0.1, 10.0, 10000000, "a race may have at most 10000000 waypoints"},
    };
    for (const Case& c : cases) {
        // The log folder can stay empty because plan_race is called directly and has to throw
        // before any car needs one.
        host::RaceSetup setup = recorder_race({});
        setup.dt = c.dt;
        setup.max_time = c.max_time;
        setup.laps = c.laps;
        try {
            (void)host::plan_race(setup);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A plug-in whose display name is not UTF-8, loaded from a file whose name
// is not UTF-8 and holds an escape sequence: the JSON stays valid (those
// bytes become U+FFFD) and so does the table.
TEST(HostileInput, NamesThatAreNotUtf8GiveValidJsonAndTables) {
    TempDir dir;
    // The bytes FF and FE never occur in UTF-8. The rest is the terminal sequence for red text,
    // which would colour the output if it were printed as it is.
    const std::string odd = "odd\xff\xfe\x1b[31m";
    fs::copy_file(recorder_file(), dir.path() / (odd + ".so"));
    // Stays set to the end of the test, so the recorder gives its name with the bad bytes in each
    // race below.
    ScopedEnv mode("KARVONA_RECORDER_MODE", "latin1");
    // The single quotes keep the shell from treating the bracket in the name as a pattern.
    const std::string args = "'./" + odd + ".so' --max-time 1 --no-progress";

    const CommandRun json = race(args + " --json", dir);
    ASSERT_EQ(json.status, 0) << json.err;
    const auto doc = nlohmann::json::parse(json.out);  // throws on invalid UTF-8
    const auto& car = doc["races"][0]["cars"][0];
    // The literal is split before "corder" because c is a hexadecimal digit and would otherwise be
    // read as part of the escape before it. Each bad byte turns into one U+FFFD, so two in a row
    // give two.
    EXPECT_EQ(car["controller"],
              "r\xEF\xBF\xBD"
              "corder \xEF\xBF\xBD\xEF\xBF\xBD");
    // The escape byte is kept in the label, since JSON can carry it in escaped form. Only the
    // table has to replace it.
    EXPECT_EQ(car["label"], "odd\xEF\xBF\xBD\xEF\xBF\xBD\x1b[31m");
    // The folder name writes the original bytes as percent codes instead of U+FFFD, so names that
    // differ only in their bad bytes still get separate folders.
    EXPECT_TRUE(fs::exists(dir.path() / "race-logs" / "default" / "odd%FF%FE%1B%5B31m" / "stdout.log"));

    const CommandRun table = race(args, dir);
    ASSERT_EQ(table.status, 0) << table.err;
    // In the table the escape byte becomes a question mark and the harmless rest of the sequence
    // stays visible.
    EXPECT_NE(table.out.find("odd\xEF\xBF\xBD\xEF\xBF\xBD?[31m"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("r\xEF\xBF\xBD"
                             "corder"),
              std::string::npos)
        << table.out;
    EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << "no escape sequence reaches the terminal";
    // dump() throws when a string is not valid UTF-8, so it serves as the check for plain text.
    // The index page below is tested the same way.
    EXPECT_NO_THROW((void)nlohmann::json(table.out).dump());  // the table is valid UTF-8

    const CommandRun replay = race(args + " --replay replay.html", dir);
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_NE(read_file(dir.path() / "replay.html").find("odd\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos);

    // The folder is searched for plug-ins this time, so the odd name comes from the directory
    // listing and not from the command line.
    const CommandRun tournament = race("--tournament --plugins . --max-time 1 --no-progress --json", dir);
    ASSERT_EQ(tournament.status, 0) << tournament.err;
    EXPECT_NE(tournament.out.find("odd\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos);
    const auto standings = nlohmann::json::parse(tournament.out);  // throws on invalid UTF-8
    EXPECT_FALSE(standings.empty());

    // A batch's index page, like its pages, is valid UTF-8.
    const CommandRun pages = race("--tournament --plugins . --max-time 1 --no-progress --replay index.html", dir);
    ASSERT_EQ(pages.status, 0) << pages.err;
    const std::string index = read_file(dir.path() / "index.html");
    EXPECT_NE(index.find("odd\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos);
    EXPECT_NO_THROW((void)nlohmann::json(index).dump()) << "the index page is valid UTF-8";
}

}  // namespace
}  // namespace karvona::test

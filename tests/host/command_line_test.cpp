// The command line as an author meets it: labels, the plug-in folder's
// controllers beside one's own, parameters and sweeps, and the help, hints,
// footers and campaign commands that must not surprise.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "command_run.h"
#include "host_fixtures.h"
#include "karvona_test.h"

namespace fs = std::filesystem;

namespace karvona::test {
namespace {

// A std::string rather than the bare macro, so a label can be joined on with +, as in "p=" +
// kParametric.
const std::string kParametric = KARVONA_RECORDER_PARAMETERS;

// A folder of plug-ins named like the samples (copies of the recording plug-in).
fs::path sample_folder(const TempDir& dir, const std::vector<std::string>& names) {
    const fs::path folder = dir.path() / "samples";
    fs::create_directories(folder);
    // Each name becomes name.so, and the tests then name the plug-in without the extension.
    // copy_file throws when the target exists, so the names must differ and a TempDir can take
    // this folder only once.
    for (const std::string& name : names) fs::copy_file(recorder_file(), folder / (name + ".so"));
    return folder;
}

// Takes the list by value because the shared options are appended to it. --max-time 30 keeps a
// race from running on when a car does not finish; a test that must not have that limit calls
// run_command itself, as the tournament sweep does.
CommandRun run(std::vector<std::string> args, const TempDir& dir) {
    args.insert(args.end(), {"--no-progress", "--max-time", "30"});
    return run_command(args, dir);
}

// Needs a run made with --json and no file name, so that standard output is one JSON document;
// anything else makes parse throw. It looks at the first race only and returns a copy, since the
// parsed document is gone when the function returns.
nlohmann::json cars_of(const CommandRun& r) { return nlohmann::json::parse(r.out)["races"][0]["cars"]; }

// Keeps the order of the JSON, so comparing the result with a list checks the order of the cars as
// well as their names.
std::vector<std::string> labels_of(const nlohmann::json& cars) {
    std::vector<std::string> labels;
    for (const auto& car : cars) labels.push_back(car["label"]);
    return labels;
}

// The reference points into `cars`, so the caller must keep that array in a variable; passing
// cars_of(r) directly and keeping the result would leave it dangling.
const nlohmann::json& car_labelled(const nlohmann::json& cars, const std::string& label) {
    for (const auto& car : cars)
        if (car["label"] == label) return car;
    // There is no null reference to return, so a missing label throws, and GoogleTest reports the
    // exception as a failure of the running test.
    throw std::runtime_error("no car " + label);
}

TEST(CommandLine, HelpNamesValuesGroupsOptionsAndShowsExamples) {
    TempDir dir;
    const CommandRun help = run_command({"--help"}, dir);
    ASSERT_EQ(help.status, 0);
    // The space after N, FILE, DIR, K/N and SECONDS ends the value's name: "--plot FILE:TEXT"
    // would not match "--plot FILE ".
    for (const char* text : {"Cars:", "Tracks and races:", "What it writes:", "Supervision:", "Information:",
                             "--generate N ", "--plot FILE ", "--telemetry DIR ", "--shard K/N ", "--dt SECONDS ",
                             "--param NAME=VALUE", "--sweep NAME=VALUES", "--with-samples", "Examples:"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
    // No validator's internals, no TEXT for a file or folder.
    for (const char* text : {"UINT", "TEXT", ":NONNEGATIVE", "[1 - 100000000]"})
        EXPECT_EQ(help.out.find(text), std::string::npos) << text << "\n" << help.out;
    // Three examples, each a command and what it does.
    const std::string examples = help.out.substr(help.out.find("Examples:"));
    // Only the text between the two headings is counted, so a mention of the command further down
    // does not add to the three. The newline and two spaces tie each match to the start of an
    // example line.
    EXPECT_EQ(count_of(examples.substr(0, examples.find("Exit status:")), "\n  karvona-race "), 3) << examples;
    // One word for what --jobs counts, in the help and in its error.
    const CommandRun jobs = run_command({"x.so", "--jobs", "0"}, dir);
    EXPECT_NE(help.out.find("Cars driving at once"), std::string::npos);
    // No x.so exists in this folder, so the message about --jobs has to appear even though there
    // is no plug-in to load.
    EXPECT_NE(jobs.err.find("cars driving at once"), std::string::npos) << jobs.err;
}

TEST(CommandLine, DidYouMeanForTyposAndTheStartOfAName) {
    TempDir dir;
    // drassel is also the start of drassel_mini. That pair lets the cases below tell a start that
    // fits one name from a start that fits two.
    const fs::path folder = sample_folder(dir, {"ferrow", "drassel", "drassel_mini", "grindle"});
    // "ferow" and "fero" are misspellings, "grin" is the start of one name. "drassel_m" is two
    // deletions from drassel but three insertions from drassel_mini, and still must give
    // drassel_mini, because it is the start of that name. "dra" starts two names, so no hint is
    // given rather than an arbitrary one.
    const struct {
        const char* given;
        const char* hint;  // "" for none
    } cases[] = {{"ferow", "ferrow"},           {"fero", "ferrow"}, {"grin", "grindle"},
                 {"drassel_m", "drassel_mini"}, {"dra", ""},        {"xyz", ""}};
    for (const auto& c : cases) {
        const CommandRun r = run({c.given, "--plugins", folder.string()}, dir);
        // Status 1 means that nothing raced. A race that ran with a car that failed ends with 2,
        // as the parameter tests below expect.
        EXPECT_EQ(r.status, 1) << c.given;
        if (*c.hint != '\0') {
            // The closing "?)" is part of the match, so a hint of drassel_mini could not pass for
            // drassel, nor a list of names for a single one.
            EXPECT_NE(r.err.find(std::string("(did you mean ") + c.hint + "?)"), std::string::npos)
                << c.given << ": " << r.err;
        } else {
            EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << c.given << ": " << r.err;
        }
    }
}

TEST(CommandLine, LabelsNameCarsEverywhere) {
    TempDir dir;
    // One file races twice here, so the labels are the only thing that can tell the two cars apart
    // in the JSON, the log folders and the telemetry names.
    const std::string recorder = recorder_file().string();
    const CommandRun r = run({"old=" + recorder, "new=" + recorder, "--json", "--telemetry", "tel"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto cars = cars_of(r);
    EXPECT_EQ(labels_of(cars), (std::vector<std::string>{"old", "new"}));
    for (const char* label : {"old", "new"}) {
        // The track's name, "default", is a folder in the log path but a prefix in the telemetry
        // file name: race-logs/default/old/stdout.log beside tel/default_old.csv.
        EXPECT_TRUE(fs::exists(dir.path() / "race-logs" / "default" / label / "stdout.log")) << label;
        EXPECT_TRUE(fs::exists(dir.path() / "tel" / (std::string("default_") + label + ".csv"))) << label;
    }
    // The table shows them too.
    const CommandRun table = run({"old=" + recorder, "new=" + recorder}, dir);
    // Two spaces on each side match a padded table cell, not the word inside a path or a sentence.
    EXPECT_NE(table.out.find("  old  "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("  new  "), std::string::npos) << table.out;

    // A file whose own name holds '=' is taken whole; a label given twice is an error.
    fs::copy_file(recorder, dir.path() / "a=b.so");
    // Split at '=', this would be the label a for a file b.so, which does not exist. The file that
    // does exist under the whole name wins, and its label is that name without .so.
    const CommandRun whole = run({"a=b.so", "--json"}, dir);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(labels_of(cars_of(whole)), (std::vector<std::string>{"a=b"}));
    const CommandRun twice = run({"x=" + recorder, "x=" + recorder}, dir);
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("the label x is given twice"), std::string::npos) << twice.err;
    // Here no file carries the whole name, so "mine" is read as a label and the error has to be
    // about nosuch.so.
    const CommandRun missing = run({"mine=nosuch.so"}, dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nosuch.so: no such plug-in file"), std::string::npos) << missing.err;
}

TEST(CommandLine, WithSamplesRacesOnesOwnAgainstTheFolder) {
    TempDir dir;
    const fs::path folder = sample_folder(dir, {"alpha", "beta"});
    // The order expected below is the command line's own car first, then the folder's plug-ins.
    const CommandRun r =
        run({"mine=" + recorder_file().string(), "--with-samples", "--plugins", folder.string(), "--json"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(labels_of(cars_of(r)), (std::vector<std::string>{"mine", "alpha", "beta"}));  // one race together
    // A plug-in of the folder named on the command line races once.
    const CommandRun named = run({"alpha", "--with-samples", "--plugins", folder.string(), "--json"}, dir);
    ASSERT_EQ(named.status, 0) << named.err;
    // alpha is asked for twice, by name and through the folder. Were it added both times, the list
    // would hold a third car or the run would stop on a repeated label.
    EXPECT_EQ(labels_of(cars_of(named)), (std::vector<std::string>{"alpha", "beta"}));
    // --all takes extra plug-ins, also in a tournament: each alone, on every built-in track.
    const CommandRun all =
        run({"mine=" + recorder_file().string(), "--all", "--tournament", "--plugins", folder.string(), "--json"}, dir);
    ASSERT_EQ(all.status, 0) << all.err;
    const auto doc = nlohmann::json::parse(all.out);
    // mine, alpha and beta each race alone on five built-in tracks, which makes 15 races; the
    // standings still have one row per car.
    EXPECT_EQ(doc["races"].size(), 3u * 5u);
    EXPECT_EQ(doc["standings"]["table"].size(), 3u);
}

TEST(CommandLine, ParametersReachTheControllerBetweenInitAndReset) {
    TempDir dir;
    const CommandRun r = run({kParametric, "--param", "speed=40", "--json"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json car = cars_of(r)[0];
    const std::string log = read_file(car["log_file"].get<std::string>());
    // Offsets in the log stand for the order of the calls. A missing Init line gives npos, the
    // largest value, and so fails the first comparison below instead of passing unnoticed.
    const std::size_t init = log.find("Init\n"), set = log.find("SetParameter speed 40\n"), reset = log.find("Reset\n");
    ASSERT_NE(set, std::string::npos) << log.substr(0, 400);
    EXPECT_LT(init, log.find("KarvonaParametersVersion\n"));
    EXPECT_LT(log.find("KarvonaParametersVersion\n"), set);
    EXPECT_LT(set, reset);
    // Without --param, SetParameter is never called; the setting changes how it drives.
    const CommandRun plain = run({kParametric, "--json"}, dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const nlohmann::json plain_car = cars_of(plain)[0];
    EXPECT_EQ(read_file(plain_car["log_file"].get<std::string>()).find("SetParameter"), std::string::npos);
    // This holds as long as the speed the recorder drives at by itself stays below 40; a change to
    // that default has to keep the gap.
    EXPECT_GT(car["top_speed"].get<double>(), plain_car["top_speed"].get<double>());

    // LABEL.NAME=VALUE sets one car; NAME=VALUE every car named.
    const CommandRun per_car =
        run({"slow=" + kParametric, "fast=" + kParametric, "--param", "speed=20", "--param", "fast.speed=45", "--json"},
            dir);
    ASSERT_EQ(per_car.status, 0) << per_car.err;
    const auto cars = cars_of(per_car);
    // --param speed=20 names no label and so covers both cars, while fast.speed=45 names one of
    // them. The labelled setting must win for fast, leaving slow as the car that drives at 20.
    EXPECT_GT(car_labelled(cars, "fast")["top_speed"].get<double>(),
              car_labelled(cars, "slow")["top_speed"].get<double>());
    EXPECT_NE(read_file(car_labelled(cars, "fast")["log_file"].get<std::string>()).find("SetParameter speed 45\n"),
              std::string::npos);
}

TEST(CommandLine, ParametersAControllerCannotTakeEndItsRaceWithTheReason) {
    TempDir dir;
    // The four refusals come from different stages: no parameters extension at all, an extension
    // of another version, a known name with a value that is refused, and an unknown name.
    const struct {
        std::string plugin, param, error;
    } cases[] = {
        {recorder_file().string(), "speed=40", "takes no parameters: it does not export KarvonaParametersVersion"},
        {KARVONA_RECORDER_PARAMETERS_V2, "speed=40", "speaks version 2 of the parameters extension"},
        {kParametric, "speed=500", "does not take the parameter speed=500"},
        {kParametric, "grip=1", "does not take the parameter grip=1"},
    };
    for (const auto& c : cases) {
        const CommandRun r = run({c.plugin, "--param", c.param, "--json"}, dir);
        // The command line itself was valid, so the run goes ahead, still writes its JSON, and
        // reports the failed car with status 2.
        EXPECT_EQ(r.status, 2) << c.param;
        const nlohmann::json car = cars_of(r)[0];
        // value() gives "" when the car has no error field, so the check fails with the car
        // printed. Indexing a const JSON object with a key it lacks is undefined.
        EXPECT_NE(car.value("error", "").find(c.error), std::string::npos) << car.dump();
        EXPECT_EQ(car["steps"], 0) << "it never drove";
    }
    // What cannot be a parameter is a usage error: nothing raced.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } usage[] = {
        {{"--param", "speed"}, "--param speed: expected NAME=VALUE"},
        {{"--param", "speed=fast"}, "'fast' is not a number"},
        {{"--param", "speed=nan"}, "'nan' is not a number"},
        {{"--param", "nosuch.speed=1"}, "no car is labelled nosuch"},
        {{"--sweep", "speed=3:1:1"}, "expected FROM <= TO and a STEP above 0"},
        {{"--sweep", "speed=1:2"}, "a range is FROM:TO:STEP"},
        {{"--sweep", "speed=1:5000:1"}, "more than 1000 values"},
        {{"--sweep", "9x=1,2"}, "expected NAME=FROM:TO:STEP"},
    };
    // These are refused from the text alone or against the labels: 3:1:1 runs backwards, 1:2 has
    // no STEP, 1:5000:1 would make 5000 cars, and 9x starts with a digit. "nan" is refused
    // although common number parsers accept it.
    for (const auto& c : usage) {
        std::vector<std::string> args{kParametric};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandRun r = run(args, dir);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        // Errors go to standard error only, so a script reading standard output never mistakes a
        // message for a result.
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(CommandLine, SweepRacesEachValueAsACarOfItsOwnRanked) {
    TempDir dir;
    // Both ends of the range count: 20:40:10 gives 20, 30 and 40. run_command is called directly,
    // so the --max-time of run() does not apply, and with one track all three cars are in
    // races[0].
    const CommandRun r = run_command(
        {"p=" + kParametric, "--sweep", "speed=20:40:10", "--tournament", "--track", "oval", "--json", "--no-progress"},
        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    // Three cars, each with its own setting, ranked: holding a higher speed wins here.
    std::vector<std::string> ranked;
    for (const auto& row : doc["standings"]["table"]) ranked.push_back(row["label"]);
    EXPECT_EQ(ranked, (std::vector<std::string>{"p[speed=40]", "p[speed=30]", "p[speed=20]"}));
    for (const auto& car : doc["races"][0]["cars"]) {
        const std::string label = car["label"];
        // In "p[speed=40]" the '=' is at index 7, so two characters from index 8 give "40". The
        // sweep's values must keep two digits for this to work.
        const std::string value = label.substr(label.find('=') + 1, 2);
        EXPECT_NE(read_file(car["log_file"].get<std::string>()).find("SetParameter speed " + value + "\n"),
                  std::string::npos)
            << label;
    }
    // A list, and two sweeps: every combination, in one label.
    const CommandRun lists = run({"p=" + kParametric, "--sweep", "speed=20,25", "--sweep", "speed=30", "--json"}, dir);
    ASSERT_EQ(lists.status, 0) << lists.err;
    // Two values times one value make two cars, in the order of the first list. Both sweeps set
    // the same name, and the label shows both settings.
    EXPECT_EQ(labels_of(cars_of(lists)), (std::vector<std::string>{"p[speed=20,speed=30]", "p[speed=25,speed=30]"}));
}

TEST(CommandLine, ShowTrackWithPlotDrawsTheTrack) {
    // Without cairo there is no picture to check, so the test is reported as skipped rather than
    // failed.
    if (!KARVONA_HOST_HAS_PLOT) GTEST_SKIP() << "built without cairo";
    TempDir dir;
    for (const char* track : {"oval", "gen:3:7"}) {
        const CommandRun r = run_command({"--show-track", track, "--plot", "track.png"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Picture: track.png"), std::string::npos) << r.out;
        // A PNG file begins with one non-text byte followed by the letters PNG, so characters 1 to
        // 3 show that a real picture was written, not just a file with that name.
        EXPECT_EQ(read_file(dir.path() / "track.png").substr(1, 3), "PNG") << track;
        // The next track must write its own picture; a file left from this one would satisfy the
        // check above.
        fs::remove(dir.path() / "track.png");
    }
    const CommandRun bad = run_command({"--show-track", "oval", "--plot", "track.gif"}, dir);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("must be a .png or a .svg"), std::string::npos) << bad.err;
}

// The path the footer names is one the run wrote.
TEST(CommandLine, FooterNamesARealLogFile) {
    TempDir dir;
    const fs::path folder = sample_folder(dir, {"alpha", "beta"});
    // Three kinds of run: one car alone, the folder's cars each on every built-in track, and a
    // tournament. The footer has to find a real path for each.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{recorder_file().string()},
          std::vector<std::string>{"--all", "--plugins", folder.string()},
          std::vector<std::string>{"--tournament", "--plugins", folder.string()}}) {
        const CommandRun r = run(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("<track>"), std::string::npos) << r.out;
        // The example in parentheses when there are several cars.
        const std::size_t open = r.out.find("(race-logs/");
        // With a parenthesis the path starts one character after it; otherwise it starts at the
        // first "race-logs/" in the output.
        const std::size_t at = open != std::string::npos ? open + 1 : r.out.find("race-logs/");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::size_t log = r.out.find("stdout.log", at);
        ASSERT_NE(log, std::string::npos) << r.out;
        // "stdout.log" has 10 characters, so log + 10 is the end of the path, and taking off `at`
        // turns that into a length.
        const std::string path = r.out.substr(at, log + 10 - at);
        EXPECT_TRUE(fs::is_regular_file(dir.path() / path)) << path;
    }
}

TEST(CommandLine, AWindowsDllIsNamedWithTheCommandThatRacesIt) {
    TempDir dir;
    // The length 8 is given because the literal holds zero bytes; without it the string would end
    // after the third byte.
    write_file(dir.path() / "mine.dll", std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(200, '\0'));
    const CommandRun r = run({"mine.dll"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("mine.dll: a Windows DLL, which this Linux host cannot load"), std::string::npos) << r.err;
    // The message repeats the file as it was typed, so the reader can use the command as it
    // stands.
    EXPECT_NE(r.err.find("karvona-race.exe mine.dll"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

// A campaign of three cars: at most ten worst courses listed, the report in
// rank order, and each listed command races that car on that course again.
TEST(CommandLine, CampaignListsTenWorstCoursesInRankOrderWithCommandsThatRun) {
    TempDir dir;
    // race() hands this text to a shell, hence the single quotes around each label and path. The
    // speeds make the rank order b_fast, c_mid, a_slow, which differs from both the alphabetical
    // and the command-line order, so a report sorted by either would fail.
    const CommandRun r = race("'a_slow=" + kParametric + "' 'b_fast=" + kParametric + "' 'c_mid=" + kParametric +
                                  "' --param a_slow.speed=15 --param b_fast.speed=40 --param c_mid.speed=25"
                                  " --generate 6 --seed 5 --no-progress --json out.json",
                              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Human report on standard output, JSON in the file.
    const std::string report = r.out;
    // The text is cut at this heading because the labels may occur earlier in the output, and
    // find() would then compare the wrong positions.
    const std::string robustness = report.substr(report.find("Robustness over"));
    EXPECT_LT(robustness.find("b_fast"), robustness.find("c_mid"));
    EXPECT_LT(robustness.find("c_mid"), robustness.find("a_slow"));
    EXPECT_NE(robustness.find("Points"), std::string::npos);

    const std::string worst = report.substr(report.find("Worst courses"));
    std::istringstream lines(worst);
    std::vector<std::string> commands;
    // A line indented by four spaces is taken as a command, and the indent is removed so that the
    // rest can go to a shell.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("    ", 0) == 0) commands.push_back(line.substr(4));
    EXPECT_EQ(commands.size(), 10u) << worst;  // 3 cars x 5 worst courses, 10 listed
    EXPECT_NE(worst.find("... 5 more in the JSON"), std::string::npos) << worst;
    const auto doc = nlohmann::json::parse(read_file(dir.path() / "out.json"));
    // The JSON keeps what the printed list leaves out: 3 cars with 5 courses each make 15, of
    // which 10 are printed and 5 are only counted.
    std::size_t in_json = 0;
    for (const auto& c : doc["robustness"]["controllers"]) in_json += c["worst"].size();
    EXPECT_EQ(in_json, 15u);

    // The first command, pasted into a shell: the same car, the same time.
    ASSERT_FALSE(commands.empty());
    const std::string again_json = (dir.path() / "again.json").string();
    // The printed command names its course file relative to the campaign's folder, so the shell
    // changes there first.
    const int status = std::system(("cd '" + dir.path().string() + "' && " + commands.front() +
                                    " --no-progress --json '" + again_json + "' >/dev/null 2>&1")
                                       .c_str());
    ASSERT_EQ(status, 0) << commands.front();
    const auto again = nlohmann::json::parse(read_file(again_json))["races"][0];
    const std::string label = again["cars"][0]["label"];
    // "worst-courses/" is 14 characters long; what follows it, up to ".json", is the track's name
    // as the campaign's JSON has it.
    const std::string file = commands.front().substr(commands.front().find("worst-courses/") + 14);
    const std::string track = file.substr(0, file.find(".json"));
    bool found = false;
    for (const auto& race : doc["races"])
        for (const auto& car : race["cars"])
            if (car["label"] == label && race["track"] == track) {
                found = true;
                // Compared exactly, with no tolerance: the repeated race must give the same
                // numbers, not merely close ones.
                EXPECT_EQ(car["waypoints_passed"], again["cars"][0]["waypoints_passed"]);
                EXPECT_EQ(car["race_time"], again["cars"][0]["race_time"]);
            }
    // Without this, a label or track that matched nothing would skip both comparisons and the test
    // would pass.
    EXPECT_TRUE(found) << label << " on " << track;
    // The course file is the last word of the command, so its path starts after the last space.
    EXPECT_TRUE(fs::exists(dir.path() / (commands.front().substr(commands.front().rfind(' ') + 1))));
}

}  // namespace
}  // namespace karvona::test

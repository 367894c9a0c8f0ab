// A short scripted harlix race (two races with a Reset between them) whose
// whole standard output is compared with the golden file beside this test.
// Set KARVONA_UPDATE_GOLDEN=1 to rewrite the file after a deliberate change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "karvona_test.h"

namespace {

using karvona::test::Commands;
using karvona::test::Course;
using karvona::test::StdoutCapture;

const std::filesystem::path kGolden = std::filesystem::path(KARVONA_TEST_SOURCE_DIR) / "golden" / "race.txt";

struct ScriptStep {
    int race;     // 0 or 1
    int current;  // index of the current waypoint
    float x, y, heading;
};

// Race 0 starts at the start marker (-40.5, 0.5), zigzags through two
// corners, turns hard left and finishes straight up. Race 1 starts again at
// another start marker.
const std::vector<WAYPOINT> kCourses[2] = {
    {{-40.5f, 0.5f, 0}, {0.5f, 20.5f, 0}, {40.5f, 0.5f, 0}, {80.5f, 40.5f, 0}, {79.5f, 100.5f, 0}},
    {{-40.2f, -10.5f, 0}, {-80.5f, -30.5f, 0}},
};

const ScriptStep kScript[] = {
    {0, 0, -60, 0.5f, 0},  {0, 0, -58, 0.5f, 0},  {0, 0, -54, 0.5f, 0},     {0, 0, -50, 0.5f, 8}, {0, 0, -46, 0.5f, 0},
    {0, 1, -42, 1, 10},    {0, 1, -38, 2, 20},    {0, 1, -30, 5, 25},       {0, 1, -22, 9, 25},   {0, 1, -14, 12, 20},
    {0, 1, -6, 16, 15},    {0, 2, 2, 18, -20},    {0, 2, 10, 15, -25},      {0, 2, 20, 10, -20},  {0, 2, 30, 6, -10},
    {0, 2, 38, 3, 30},     {0, 3, 44, 4, 45},     {0, 3, 50, 10, 45},       {0, 3, 60, 20, 90},   {0, 3, 70, 30, 45},
    {0, 3, 78, 38, 45},    {0, 4, 82, 44, 80},    {0, 4, 82, 60, 90},       {0, 4, 81, 80, 93},   {0, 4, 80.6f, 96, 90},
    {1, 0, -30, -10, 180}, {1, 0, -34, -10, 180}, {1, 0, -38, -10.4f, 180},
};
constexpr float kDt = 0.1f;

struct Race {
    std::string out;
    std::vector<Commands> commands;
};

Race run_race() {
    auto plugin = karvona::test::load_fresh("harlix");
    Course courses[2] = {Course(kCourses[0]), Course(kCourses[1])};
    Race race;
    StdoutCapture capture;
    plugin.api().init();
    float t = 0;
    int race_index = 0;
    for (const auto& s : kScript) {
        if (s.race != race_index) {
            plugin.api().reset();
            race_index = s.race;
            t = 0;
        }
        t += kDt;
        VEHICLE_CONTEXT ctx = courses[s.race].context(s.x, s.y, s.heading, s.current);
        race.commands.push_back(karvona::test::step(plugin, kDt, t, ctx));
    }
    plugin.api().cleanup();
    race.out = capture.finish();
    return race;
}

// The text of each step, from its " - x:" line up to the next one (or Reset).
std::vector<std::string> step_texts(const std::string& out) {
    std::vector<std::string> steps;
    const std::string marker = " - x:";
    for (std::size_t at = out.find(marker); at != std::string::npos;) {
        const std::size_t next = out.find(marker, at + 1);
        steps.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return steps;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

bool starts_line(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0 || text.find("\n" + prefix) != std::string::npos;
}

TEST(HarlixRace, WholeOutputMatchesTheGoldenFile) {
    const Race race = run_race();
    if (std::getenv("KARVONA_UPDATE_GOLDEN") != nullptr) {
        std::filesystem::create_directories(kGolden.parent_path());
        karvona::test::write_file(kGolden, race.out);
        GTEST_SKIP() << "rewrote " << kGolden;
    }
    EXPECT_EQ(race.out, karvona::test::read_file(kGolden));
}

// What the golden file must show, derived from the script itself.
TEST(HarlixRace, KeyValuesOfTheRace) {
    const Race race = run_race();
    const std::string banner = "******************* RESET ******************************************\n";
    EXPECT_EQ(count_of(race.out, banner), 6);  // Init, then the Reset before race 1
    EXPECT_EQ(race.out.rfind(banner + banner + banner, 0), 0u);

    const auto steps = step_texts(race.out);
    ASSERT_EQ(steps.size(), std::size(kScript));

    // A waypoint change wherever the current waypoint moves on (the courses
    // never repeat a coordinate); the start markers restart the count.
    std::vector<int> counts;
    const std::string separator = " ****************************************************************************\n";
    int separators = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool changed =
            i == 0 || kScript[i].current != kScript[i - 1].current || kScript[i].race != kScript[i - 1].race;
        const std::size_t at = steps[i].find(" *************** waypoint * ");
        EXPECT_EQ(at != std::string::npos, changed) << "step " << i;
        if (at == std::string::npos) continue;
        const std::size_t end = steps[i].find(" \n", at);
        counts.push_back(std::stoi(steps[i].substr(steps[i].rfind(' ', end - 1) + 1)));
        separators += count_of(steps[i], separator);
    }
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 2, 3, 4, 0}));
    EXPECT_EQ(separators, 2);

    for (std::size_t i = 0; i < steps.size(); ++i) {
        const ScriptStep& s = kScript[i];
        const auto& course = kCourses[s.race];
        const WAYPOINT& wp = course[static_cast<std::size_t>(s.current)];
        const double dist = std::hypot(wp.x - s.x, wp.y - s.y);
        const int left = static_cast<int>(course.size()) - s.current;
        const Commands& c = race.commands[i];
        SCOPED_TRACE("step " + std::to_string(i));
        // The shift check runs close to a waypoint with two more after it.
        EXPECT_EQ(starts_line(steps[i], "cc:"), dist < 30 && left > 2);
        if (!starts_line(steps[i], "MODIF WP")) {
            // Unshifted, the arrival push shows at the host's waypoint.
            if (dist < 8) {
                EXPECT_GE(c.torque, 0.3f);
            }
            if (dist > 8.5) {
                EXPECT_LE(c.torque, 1.0f);
            }
        }
        // Within the output ranges the contract allows.
        EXPECT_LE(std::fabs(c.steer), 6.75f);
        EXPECT_GE(c.torque, 0.0f);
        EXPECT_LE(c.torque, 1.3f);
        EXPECT_GE(c.brakes, 0.0f);
        EXPECT_LE(c.brakes, 1.0f);
    }

    // Step 18 heads 90 while moving at 45 degrees, 141 units per unit of time:
    // the waypoint 45 degrees off calls for a big turn, and the skid cuts all.
    EXPECT_TRUE(starts_line(steps[18], "BIG TURN \n"));
    EXPECT_TRUE(starts_line(steps[18], "SKID 2\n"));
    EXPECT_NE(steps[18].find("SKIDDING!!!"), std::string::npos);
    EXPECT_EQ(race.commands[18].steer, 0.0f);
    EXPECT_EQ(race.commands[18].torque, 0.0f);
    // Step 3 heads 8 degrees off its motion at 40: skid 0 and the skid trace.
    EXPECT_TRUE(starts_line(steps[3], "SKID 0\n"));
    EXPECT_NE(steps[3].find("SKIDDING!!!"), std::string::npos);
    // The second race measures its first speed from the first race's end.
    const double jump = std::hypot(-30 - 80.6, -10 - 96.0) / kDt;
    float speed = 0;
    ASSERT_EQ(std::sscanf(steps[25].c_str(), " - x:%*f  y:%*f  s:%f", &speed), 1);
    EXPECT_NEAR(speed, jump, 0.01);
    // Each step ends with its commands and distance.
    for (const auto& text : steps) EXPECT_TRUE(starts_line(text, "st:")) << text;
}

#if !defined(_WIN32)
// A host that redirects standard output to a file and ends without flushing
// the C library's buffers still finds every line the controller printed.
TEST(HarlixRace, OutputReachesAFileWithoutAFinalFlush) {
    karvona::test::TempDir dir;
    const std::filesystem::path file = dir.path() / "stdout.txt";
    const std::filesystem::path plugin_file = karvona::test::plugin_file("harlix");
    const int status = karvona::test::run_in_child_with_stdout(file, [&] {
        auto plugin = karvona::loader::Plugin::load(plugin_file, karvona::loader::Plugin::Copy::Always);
        Course course(kCourses[0]);
        plugin.api().init();
        float t = 0;
        for (const auto& s : kScript) {
            if (s.race != 0) break;
            t += kDt;
            VEHICLE_CONTEXT ctx = course.context(s.x, s.y, s.heading, s.current);
            karvona::test::step(plugin, kDt, t, ctx);
        }
        plugin.api().cleanup();
    });
    ASSERT_EQ(status, 0);
    // The golden race up to the Reset banner that starts the second race.
    const std::string golden = karvona::test::read_file(kGolden);
    const std::string banner = "******************* RESET ******************************************\n";
    const std::string first_race = golden.substr(0, golden.find(banner, 3 * banner.size()));
    EXPECT_EQ(karvona::test::read_file(file), first_race);
}
#endif

}  // namespace

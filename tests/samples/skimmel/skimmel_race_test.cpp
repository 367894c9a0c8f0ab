// A short scripted skimmel session (a race on track 2, one on an unknown
// track, one on track 1) whose whole standard output is compared with the
// golden file beside this test.
// Set KARVONA_UPDATE_GOLDEN=1 to rewrite the file after a deliberate change.
#include <gtest/gtest.h>

#include <cstdio>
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

const std::vector<WAYPOINT> kCourses[3] = {
    // Track 2: its fingerprint as waypoints 1 to 3; (207, -20) is also named.
    {{230.5f, 10.5f, 0}, {207.5f, -20.5f, 0}, {193.5f, -57.5f, 0}, {138.5f, -95.5f, 0}, {155.5f, 17.5f, 0}},
    // Unknown.
    {{10.5f, 10.5f, 0}, {20.5f, 20.5f, 0}, {30.5f, 10.5f, 0}, {40.5f, 20.5f, 0}},
    // Track 1, with its named waypoint (-50, 208) after the fingerprint.
    {{-30.5f, -260.5f, 0},
     {-14.5f, -214.5f, 0},
     {-9.5f, -159.5f, 0},
     {-16.5f, -113.5f, 0},
     {-50.5f, 208.5f, 0},
     {-60.5f, 240.5f, 0}},
};

struct ScriptStep {
    int race, current;
    float x, y, heading;
};

const ScriptStep kScript[] = {
    {0, 0, 240, 30, -120}, {0, 0, 238, 26, -120},  {0, 0, 234, 18, -115},  {0, 0, 231, 12, -100},  {0, 1, 229, 6, -120},
    {0, 1, 222, -2, -130}, {0, 1, 214, -12, -128}, {0, 2, 206, -24, -110}, {1, 0, 0.5f, 0.5f, 45}, {1, 0, 3, 3, 45},
    {1, 0, 6, 6, 45},      {2, 0, -35, -280, 75},  {2, 0, -33, -272, 75},  {2, 3, -16, -120, 90},  {2, 4, -52, 170, 88},
};
constexpr float kDt = 0.1f;
constexpr int kTrackOf[3] = {2, 3, 1};

struct Session {
    std::string out;
    std::vector<Commands> commands;
};

Session run_session() {
    auto plugin = karvona::test::load_fresh("skimmel");
    Course courses[3] = {Course(kCourses[0]), Course(kCourses[1]), Course(kCourses[2])};
    Session session;
    StdoutCapture capture;
    plugin.api().init();
    int race = 0;
    for (const auto& s : kScript) {
        if (s.race != race) {
            plugin.api().reset();
            race = s.race;
        }
        VEHICLE_CONTEXT ctx = courses[s.race].context(s.x, s.y, s.heading, s.current);
        session.commands.push_back(karvona::test::step(plugin, kDt, 0.0f, ctx));
    }
    plugin.api().cleanup();
    session.out = capture.finish();
    return session;
}

TEST(SkimmelRace, WholeOutputMatchesTheGoldenFile) {
    const Session session = run_session();
    if (std::getenv("KARVONA_UPDATE_GOLDEN") != nullptr) {
        std::filesystem::create_directories(kGolden.parent_path());
        karvona::test::write_file(kGolden, session.out);
        GTEST_SKIP() << "rewrote " << kGolden;
    }
    EXPECT_EQ(session.out, karvona::test::read_file(kGolden));
}

// The whole output rebuilt from the script: the four waypoint lines on every
// step until a track is recognised (the first step of a known track), the
// track line on every step, a Reset line between the races.
TEST(SkimmelRace, OutputFollowsFromTheScript) {
    std::string expected = "Init\n ----- RESET ----- \n";
    int race = 0;
    bool recognised = false;
    for (const auto& s : kScript) {
        if (s.race != race) {
            expected += " ----- RESET ----- \n";
            race = s.race;
            recognised = false;
        }
        if (!recognised) {
            const WAYPOINT* wp = kCourses[s.race].data() + s.current;
            char line[64];
            for (int i = 0; i < 4; ++i) {
                std::snprintf(line, sizeof line, "%.3f / %.3f\n", wp[i].x, wp[i].y);
                expected += line;
            }
            recognised = kTrackOf[s.race] != 3;
        }
        expected += "track: " + std::to_string(kTrackOf[s.race]) + "\n";
    }
    EXPECT_EQ(run_session().out, expected);
}

TEST(SkimmelRace, NamedWaypointActions) {
    const Session session = run_session();
    // Step 5, track 2: 23.4 before (207, -20) at about 106 per unit of time.
    EXPECT_FLOAT_EQ(session.commands[5].torque, 0.4f);
    EXPECT_EQ(session.commands[5].brakes, 1.0f);
    // Step 13, track 1: 6.5 before waypoint 0 and fast, with waypoint 1 6
    // degrees off (brake level 2), but waypoint 1 is (-50, 208): released.
    EXPECT_FLOAT_EQ(session.commands[13].torque, 0.5f);
    EXPECT_EQ(session.commands[13].brakes, 0.0f);
    // Step 14, track 1: 38.5 before (-50, 208), fast: full torque times 0.25.
    EXPECT_FLOAT_EQ(session.commands[14].torque, 0.25f);
    EXPECT_EQ(session.commands[14].brakes, 1.0f);
}

#if !defined(_WIN32)
// A host that redirects standard output to a file and ends without flushing
// the C library's buffers still finds every line the controller printed.
TEST(SkimmelRace, OutputReachesAFileWithoutAFinalFlush) {
    karvona::test::TempDir dir;
    const std::filesystem::path file = dir.path() / "stdout.txt";
    const std::filesystem::path plugin_file = karvona::test::plugin_file("skimmel");
    const int status = karvona::test::run_in_child_with_stdout(file, [&] {
        auto plugin = karvona::loader::Plugin::load(plugin_file, karvona::loader::Plugin::Copy::Always);
        Course courses[3] = {Course(kCourses[0]), Course(kCourses[1]), Course(kCourses[2])};
        plugin.api().init();
        int race = 0;
        for (const auto& s : kScript) {
            if (s.race != race) {
                plugin.api().reset();
                race = s.race;
            }
            VEHICLE_CONTEXT ctx = courses[s.race].context(s.x, s.y, s.heading, s.current);
            karvona::test::step(plugin, kDt, 0.0f, ctx);
        }
        plugin.api().cleanup();
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(karvona::test::read_file(file), karvona::test::read_file(kGolden));
}
#endif

}  // namespace

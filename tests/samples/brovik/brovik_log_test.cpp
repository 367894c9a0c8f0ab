// brovik's waypoint report and trace file: exact content for a scripted race,
// when they are written, and how file failures are met.
#include <gtest/gtest.h>

#include "karvona_test.h"

#include <filesystem>
#include <string>
#include <vector>

#include "brovik_fixture.h"

using brovik_test::Brovik;
using brovik_test::logging_settings;
using brovik_test::split;
using brovik_test::Step;
using brovik_test::Table;
using karvona::test::Commands;
using karvona::test::Course;
using karvona::test::read_file;
namespace fs = std::filesystem;

namespace {

fs::path golden(const char* name) { return fs::path(KARVONA_TEST_SOURCE_DIR) / "golden" / name; }

// A short race over five waypoints:
//  - toward (100, 40) with bearings of both signs, a MediumAngle step at
//    20.1 units per second (torque 0.05) and end values within 8 units;
//  - toward (200, 50), reached by a change of both coordinates, whose turn of
//    30.004 degrees onto a 39.99-unit leg gives danger level 4 and SpdMax
//    28.33: at 30.12 units per second 8.54 units out the braking index is 2
//    and entry 2 of the table is 29.50, so danger mode brakes; positive
//    bearings only (Az Min 0); a blocked step within 8 units;
//  - toward (232.47, 73.34), level 9 (turn 51.9 onto 24.7 units): never
//    within 8 units (duration, Az End and Speed End stay 0), MediumAngle at
//    15.6 (torque 0.5), HugeAngle, DemiTour at 8.9 (torque 0.2).
Course golden_course() {
    return Course({{100.0f, 40.0f, 0.0f},
                   {200.0f, 50.0f, 0.0f},
                   {232.46875f, 73.34375f, 0.0f},
                   {233.5f, 98.0f, 0.0f},
                   {300.0f, 98.0f, 0.0f}});
}

const std::vector<Step> kGoldenRace = {
    {0.1f, 0.1f, 0, 40.0f, 30.0f, 10.0f},     {0.1f, 0.2f, 0, 42.0f, 30.5f, 10.0f},
    {1.0f, 1.2f, 0, 62.0f, 33.0f, 20.0f},     {1.0f, 2.2f, 0, 80.0f, 36.0f, 0.0f},
    {0.5f, 2.7f, 0, 90.0f, 37.0f, 40.0f},     {0.25f, 2.95f, 0, 95.0f, 39.0f, 10.0f},
    {0.25f, 3.2f, 1, 100.5f, 40.5f, 5.0f},    {2.0f, 5.2f, 1, 150.0f, 45.0f, 3.0f},
    {1.0f, 6.2f, 1, 178.0f, 48.0f, 4.0f},     {0.45f, 6.65f, 1, 191.5f, 49.2f, 4.0f},
    {0.2f, 6.85f, 1, 197.0f, 49.7f, 4.0f, 1}, {0.5f, 7.35f, 2, 203.0f, 51.0f, 30.0f},
    {0.5f, 7.85f, 2, 209.0f, 56.0f, 60.0f},   {0.5f, 8.35f, 2, 214.0f, 62.0f, 80.0f},
    {0.5f, 8.85f, 2, 216.0f, 66.0f, -140.0f},
};

// Drives to waypoint after waypoint, `count` of them, coming within 8 units of each.
void race_through(const Brovik& brovik, int count, float& t) {
    std::vector<WAYPOINT> points;
    for (int i = 0; i < count; ++i) points.push_back({100.0f + 10.0f * i, 100.0f + 10.0f * i, 0.0f});
    Course course(points);
    for (int i = 0; i < count; ++i) {
        const float x = points[static_cast<std::size_t>(i)].x, y = points[static_cast<std::size_t>(i)].y;
        brovik.step(0.5f, t += 0.5f, course.context(x - 5.0f, y - 6.0f, 45.0f, i));
        brovik.step(0.5f, t += 0.5f, course.context(x - 3.0f, y - 3.0f, 45.0f, i));
    }
}

}  // namespace

TEST(BrovikLog, ScriptedRaceGivesTheExpectedReportAndTrace) {
    Brovik brovik;
    brovik.store_settings(logging_settings(2, brovik.scratch()));
    brovik.init();
    Course course = golden_course();
    brovik.drive(course, kGoldenRace);
    brovik.cleanup();  // writes the report; the trace is closed as it stands

    const std::string trace = read_file(brovik.scratch() / "trace.txt");
    const std::string report = read_file(brovik.scratch() / "report.txt");
    EXPECT_EQ(trace, read_file(golden("brovik_trace.txt")));
    EXPECT_EQ(report, read_file(golden("brovik_report.txt")));

    // What the golden files must say, derived from the scenario by hand.
    const Table rows(brovik.scratch() / "trace.txt");
    ASSERT_EQ(rows.rows(), kGoldenRace.size());
    EXPECT_EQ(trace.substr(0, trace.find('\n')),
              "WP num\tTimeNew\tX\tY\tHeading\tWpX\tWpY\tWpHead\tWpAz\tWpDist\tMoteur\tVolant\tFrein\tbIsBlocked\t"
              "Speed\tNtX\tNtY\tNtHead\tWpAzNext\tHint\tAzWpNxt\tAzDanger\tLenWpNxt\tLnDanger\tDanger\tSpdMax");
    const std::string first_row = "0\t0.10000\t40.00000\t30.00000\t10.00000\t";  // "WP num" 0, %.5f fields
    EXPECT_EQ(trace.substr(trace.find('\n') + 1, first_row.size()), first_row);
    EXPECT_EQ(rows.cell(0, "Hint"), "Blocked");
    EXPECT_EQ(rows.cell(1, "Hint"), "");  // the empty hint is an empty field
    EXPECT_EQ(rows.cell(1, "WP num"), "1");
    EXPECT_EQ(rows.cell(1, "Speed"), "20.61553");  // hypot(2, 0.5) / 0.1
    EXPECT_EQ(rows.cell(4, "Hint"), "MediumAngle");
    EXPECT_EQ(rows.cell(4, "Moteur"), "0.05000");
    EXPECT_EQ(rows.cell(6, "WP num"), "2");
    EXPECT_EQ(rows.cell(6, "Danger"), "4");
    EXPECT_EQ(rows.cell(6, "SpdMax"), "28.33333");
    EXPECT_EQ(rows.cell(9, "Hint"), "Danger");
    EXPECT_EQ(rows.cell(9, "Frein"), "1.00000");
    EXPECT_EQ(rows.cell(10, "Hint"), "Blocked");
    EXPECT_EQ(rows.cell(10, "bIsBlocked"), "1");
    EXPECT_EQ(rows.cell(11, "Danger"), "9");
    EXPECT_EQ(rows.cell(11, "SpdMax"), "17.22222");  // 15 + 20 x 1/9
    EXPECT_EQ(rows.cell(13, "Hint"), "HugeAngle");
    EXPECT_EQ(rows.cell(14, "Hint"), "DemiTour");
    EXPECT_EQ(rows.cell(14, "Moteur"), "0.20000");

    const std::vector<std::string> lines = split(report, '\n');
    ASSERT_EQ(lines.size(), 8u);  // header, 3 rows, empty line, settings header and line, ""
    EXPECT_EQ(lines[0],
              "WpNum\tDuration\tAz Begin\tAz End\tAz Next\tSpeed Begin\tSpeed End\tSpeed Min\tSpeed Max\tAz Min\t"
              "Az Max\tLen\tDanger\tSpdMax");
    const Table entries(brovik.scratch() / "report.txt");
    ASSERT_EQ(entries.rows(), 3u);
    EXPECT_EQ(entries.cell(0, "WpNum"), "1");
    EXPECT_EQ(entries.cell(0, "Duration"), "2.75000");  // 2.95 - 0.2
    EXPECT_LT(entries.number(0, "Az Min"), 0.0);
    EXPECT_EQ(entries.cell(1, "Duration"), "3.65000");  // 6.85 - 3.2
    EXPECT_EQ(entries.cell(1, "Az Min"), "0.00000");
    EXPECT_EQ(entries.cell(1, "Danger"), "4");
    EXPECT_EQ(entries.cell(1, "SpdMax"), "28.33");
    EXPECT_EQ(entries.cell(1, "Speed Max"), "30.11829");
    for (const char* column : {"Duration", "Az End", "Speed End"}) EXPECT_EQ(entries.cell(2, column), "0.00000");
    EXPECT_EQ(entries.cell(2, "Danger"), "9");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5],
              "BalTorque\tBalBrakes\tLogLevel\tAzDiv\tAzDistAnt\tAzAntDiv\tAzHuSpdMax\tAzStep1\tAzS1Sp\tAzS1MoLw\t"
              "AzS1MoHg\tAzStep2\tAzS2Sp\tAzS2MoLw\tAzS2MoHg\tSlwAzMax\tDgAzMax\tDgLnMin\tDgLnMax\tDgSpMin\tDgSpMax\t"
              "LnDangerMax");
    EXPECT_EQ(lines[6],
              "0.333\t0.500\t2\t40\t20\t4\t10\t30\t15\t0.05\t0.25\t15\t20\t0.05\t0.50\t15\t60\t25\t50\t15\t35\t10");
}

TEST(BrovikLog, SettingsLineShowsTheSettingsInForce) {
    Brovik brovik;
    brovik.store_settings(logging_settings(1, brovik.scratch()) +
                          "[Balance]\nTorque=0.25\nBrakes=0.6666\n[Volant]\nAzS2MoHg=75\n[Slow]\nDgSpMax=40\n"
                          "DgSpMin=4000000000\nLnDangerMax=-5\n");
    brovik.init();
    Course course = golden_course();
    brovik.drive(course, {kGoldenRace.begin(), kGoldenRace.begin() + 3});
    brovik.cleanup();
    const std::vector<std::string> lines = split(read_file(brovik.scratch() / "report.txt"), '\n');
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(
        lines[lines.size() - 2],
        "0.250\t0.667\t1\t40\t20\t4\t10\t30\t15\t0.05\t0.25\t15\t20\t0.05\t0.75\t15\t60\t25\t50\t4000000000\t40\t-5");
}

TEST(BrovikLog, ReportIsWrittenAtTheNextResetAtCleanupAndAtUnload) {
    Brovik brovik;
    const fs::path report = brovik.scratch() / "report.txt";
    brovik.store_settings(logging_settings(1, brovik.scratch()));
    brovik.init();
    EXPECT_FALSE(fs::exists(report));
    float t = 0;
    race_through(brovik, 3, t);
    EXPECT_FALSE(fs::exists(report)) << "written when the race is over, not during it";
    EXPECT_FALSE(fs::exists(brovik.scratch() / "trace.txt")) << "LogLevel 1: no trace";
    brovik.reset();
    ASSERT_TRUE(fs::exists(report));
    EXPECT_EQ(Table(report).rows(), 3u);
    const std::string first_race = read_file(report);

    // Reset before the second step: no entry opened, the last report stays.
    Course course = golden_course();
    brovik.drive(course, {kGoldenRace[0]});
    brovik.reset();
    brovik.reset();
    EXPECT_EQ(read_file(report), first_race);

    race_through(brovik, 2, t);
    brovik.cleanup();
    EXPECT_EQ(Table(report).rows(), 2u);

    // A host that unloads without Cleanup still gets its report.
    brovik.init();
    race_through(brovik, 4, t);
    brovik.unload();
    EXPECT_EQ(Table(report).rows(), 4u);
}

TEST(BrovikLog, EndValuesOfAPassedWaypointComeFromTheStepThatChangesIt) {
    // race_through's first step toward each waypoint is 7.8 units from it:
    // that step still ends the entry of the waypoint just passed (end values
    // before the change), measured against the new one, then opens the next.
    Brovik brovik;
    brovik.store_settings(logging_settings(1, brovik.scratch()));
    brovik.init();
    float t = 0;
    race_through(brovik, 3, t);  // entries open at 1.0, 1.5 and 2.5
    brovik.cleanup();
    const Table report(brovik.scratch() / "report.txt");
    ASSERT_EQ(report.rows(), 3u);
    EXPECT_EQ(report.cell(0, "Duration"), "0.50000");  // 1.5 - 1.0, at the change step
    EXPECT_EQ(report.cell(1, "Duration"), "1.00000");  // 2.5 - 1.5
    EXPECT_EQ(report.cell(2, "Duration"), "0.50000");  // 3.0 - 2.5
    for (std::size_t row = 0; row < 2; ++row) {
        EXPECT_EQ(report.cell(row, "Az End"), report.cell(row + 1, "Az Begin")) << row;
        EXPECT_EQ(report.cell(row, "Speed End"), report.cell(row + 1, "Speed Begin")) << row;
    }
}

TEST(BrovikLog, WaypointsBeyondTheHundredthAreCountedButNotRecorded) {
    Brovik brovik;
    brovik.store_settings(logging_settings(2, brovik.scratch()));
    brovik.init();
    float t = 0;
    race_through(brovik, 105, t);
    brovik.cleanup();
    const Table report(brovik.scratch() / "report.txt");
    ASSERT_EQ(report.rows(), 100u);
    EXPECT_EQ(report.cell(99, "WpNum"), "100");
    EXPECT_EQ(report.cell(99, "Len"), report.cell(98, "Len")) << "the 100th is a waypoint like the others";
    const Table trace(brovik.scratch() / "trace.txt");
    EXPECT_EQ(trace.cell(trace.rows() - 1, "WP num"), "105");
}

TEST(BrovikLog, UnwritableTraceIsReportedOncePerResetAndTheCarDrivesOn) {
    Brovik brovik;
    const fs::path trace = brovik.scratch() / "missing" / "trace.txt";
    brovik.store_settings("[Log]\nLogLevel=2\nReport=" + (brovik.scratch() / "report.txt").string() +
                          "\nTraces=" + trace.string() + "\n");
    karvona::test::StderrCapture errors;
    brovik.init();
    Course course = golden_course();
    const std::vector<Commands> got = brovik.drive(course, kGoldenRace);
    brovik.reset();
    brovik.drive(course, kGoldenRace);
    brovik.cleanup();
    const std::string said = errors.finish();

    const std::string message = "File error with " + trace.string() + " = No such file or directory\n";
    EXPECT_EQ(karvona::test::count_of(said, message), 2) << said;  // Init's reset and the Reset
    EXPECT_EQ(said, message + message);
    EXPECT_EQ(got[1].torque, 1.0f);
    EXPECT_EQ(got[9].brakes, 1.0f) << "danger mode still brakes";
    EXPECT_EQ(Table(brovik.scratch() / "report.txt").rows(), 3u) << "the report does not depend on the trace";
}

TEST(BrovikLog, UnwritableReportIsReportedAndTheStatisticsStillCleared) {
    Brovik brovik;
    const fs::path report = brovik.scratch() / "a-directory";
    fs::create_directory(report);
    brovik.store_settings("[Log]\nLogLevel=1\nReport=" + report.string() + "\n");
    karvona::test::StderrCapture errors;
    brovik.init();
    float t = 0;
    race_through(brovik, 2, t);
    brovik.reset();
    Course course = golden_course();
    brovik.drive(course, {kGoldenRace[0]});
    brovik.cleanup();  // no entry since the reset: nothing to write
    EXPECT_EQ(errors.finish(), "File error with " + report.string() + " = Is a directory\n");
}

TEST(BrovikLog, RowsWithExtremeValuesStayWholeLines) {
    Brovik brovik;
    brovik.store_settings(logging_settings(2, brovik.scratch()));
    brovik.init();
    const float big = 3.0e38f;
    Course course({{-big, big, 0.0f}, {big, -big, 0.0f}, {-big, -big, 0.0f}, {big, big, 0.0f}});
    brovik.drive(course, {{1e-45f, big, 0, big, -big, -359.0f},
                          {1e-45f, big, 0, -big, big, 359.0f},
                          {1e-45f, big, 1, big, big, 359.0f},
                          {0.0f, big, 1, big, -big, -359.0f}});
    brovik.cleanup();
    const Table trace(brovik.scratch() / "trace.txt");  // checks 26 fields on every row
    EXPECT_EQ(trace.rows(), 4u);
    EXPECT_EQ(trace.cell(3, "Speed"), "0.00000") << "a timeDelta of 0 measures no speed";
    const Table report(brovik.scratch() / "report.txt");
    EXPECT_EQ(report.rows(), 2u);
}

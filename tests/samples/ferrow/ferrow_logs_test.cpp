// ferrow's telemetry logs through the loader: switched on by
// FERROW_DRIVING_LOG and FERROW_SEGMENT_LOG while the library loads, headers at
// Init, one driving row per step and one segment row per waypoint change, each
// on disk as soon as the step returns, and no effect on the driving.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "ferrow_driver.h"

namespace {

namespace fs = std::filesystem;
using ferrow_test::Driver;
using ferrow_test::LoggingDriver;
using ferrow_test::LogSwitches;
using ferrow_test::Pose;
using ferrow_test::Window;
using karvona::test::Commands;

constexpr double kPi = 3.14159265358979323846;

const char* const kDrivingHeader = "Px\tPy\tWP azimuth\tSpeed\tTorque\tSteer\tDist\tdBreak\n";
const char* const kSegmentHeader = "Time\tPx\tPy\tspeed\tmaxSpeed\tvir+1\tarc\tparcours\n";

// 31 hyphens, then the asctime text: "Tue Dec 22 01:02:03 2026".
const std::regex kSeparator(
    "-{31}(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "[ 123][0-9] [012][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");

std::string local_asctime_now() {
    const std::time_t now = std::time(nullptr);
    std::string text = std::asctime(std::localtime(&now));
    text.pop_back();  // the newline
    return text;
}

// Splits off the separator line (without its newline) from the rest.
std::pair<std::string, std::string> split_first_line(const std::string& text) {
    const std::size_t end = text.find('\n');
    if (end == std::string::npos) return {text, ""};
    return {text.substr(0, end), text.substr(end + 1)};
}

TEST(FerrowLogs, InitWritesTheSeparatorWithTheLocalTimeAndBothHeaders) {
    LoggingDriver logged;
    const std::string before = local_asctime_now();
    logged.driver().init();
    const std::string after = local_asctime_now();

    const auto [separator, rest] = split_first_line(logged.driving_text());
    EXPECT_TRUE(std::regex_match(separator, kSeparator)) << separator;
    const std::string date = separator.substr(31);
    EXPECT_TRUE(date == before || date == after) << date << " is neither " << before << " nor " << after;
    EXPECT_EQ(rest, kDrivingHeader);
    EXPECT_EQ(logged.segment_text(), kSegmentHeader);
}

// A short race with round numbers. The corner (1000, 0) turns 90 degrees onto
// a 40-long leg, so the speed limit is 3 (braking distance at speed s:
// (s^2 - 9) / 48 + 5).
TEST(FerrowLogs, RowsAreOnDiskAfterEveryStepInTheirExactFormat) {
    const WAYPOINT corner{1000, 0, 0}, second{1000, 40, 0}, third{960, 40, 0};
    const Window toCorner{corner, second, third}, toSecond{second, third};
    struct Step {
        const char* what;
        float dt;
        Pose pose;
        const Window* window;
        const char* driving;  // what the step appends to each log
        const char* segment;
    };
    const Step steps[] = {
        {"first step",
         0.5f,
         {900, 0, 0},
         &toCorner,
         " 900.000000\t   0.000000\t   0.000000\t   0.000000\t   1.000000\t   0.000000\t 100.000000\t   4.812500\t   "
         "0.000000\n",
         ""},
        {"speed 15",
         0.5f,
         {907.5f, 0, 0},
         &toCorner,
         " 907.500000\t   0.000000\t   0.000000\t  15.000000\t   1.000000\t   0.000000\t  92.500000\t   9.500000\t   "
         "0.000000\n",
         ""},
        // Corner reached: segment from the start (900, 0), chord 100, driven 100.
        {"waypoint change",
         0.0f,
         {1000, 0, 90},
         &toSecond,
         "\n"
         "1000.000000\t   0.000000\t   0.000000\t   0.000000\t   1.000000\t   0.000000\t  40.000000\t   4.812500\t   "
         "0.000000\n",
         "      3\t1000.000000\t   0.000000\t   0.000000\t   3.000000\t  90.000000\t 100.000000\t 100.000000\t  "
         "40.000000\n"},
        {"bearing 10",
         0.0f,
         {1000, 25, 80},
         &toSecond,
         "1000.000000\t  25.000000\t  10.000000\t   0.000000\t   1.000000\t   1.000000\t  15.000000\t   4.812500\t   "
         "0.000000\n",
         ""},
        // The bearing grows by 10 within 20 of the waypoint: torque 1 * 0.4.
        {"drift cut",
         0.0f,
         {1000, 25, 70},
         &toSecond,
         "*****10.000000 \n"
         "1000.000000\t  25.000000\t  20.000000\t   0.000000\t   0.400000\t   1.000000\t  15.000000\t   4.812500\t   "
         "0.000000\n",
         ""},
        // Speed 27, braking distance 20 > 1.5: brakes 1 in the ninth column.
        {"braking",
         0.5f,
         {1000, 38.5f, 90},
         &toSecond,
         "1000.000000\t  38.500000\t   0.000000\t  27.000000\t   0.001000\t  -1.000000\t   1.500000\t  20.000000\t   "
         "1.000000\n",
         ""},
    };

    LoggingDriver logged;
    logged.driver().init();
    const std::string separator = split_first_line(logged.driving_text()).first + "\n";
    std::string driving = separator + kDrivingHeader;
    std::string segment = kSegmentHeader;
    for (const Step& s : steps) {
        logged.driver().drive(s.dt, s.pose, *s.window);
        driving += s.driving;
        segment += s.segment;
        EXPECT_EQ(logged.driving_text(), driving) << s.what;
        EXPECT_EQ(logged.segment_text(), segment) << s.what;
    }

    // The next segment starts at the corner: chord 40 from the corner to
    // (1000, 40), driven 25 + 13.5 + 1.5; then a 90-degree turn onto a 60-long leg.
    logged.driver().drive(0.0f, {1000, 40, 180}, {third, {960, 100, 0}});
    const auto segmentRow = ferrow_test::numbers_of(ferrow_test::lines_of(logged.segment_text()).back());
    const double expectedSegment[] = {7, 1000, 40, 0, 75 - 14 * std::log(90.0) - 1, 90, 40, 40, 60};
    ASSERT_EQ(segmentRow.size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(segmentRow[i], expectedSegment[i], 1e-4) << "column " << i + 1;

    // Fields wider than 11 characters are not cut.
    logged.driver().drive(0.0f, {-12345.5f, 38.5f, 90}, toSecond);
    const std::string last = ferrow_test::lines_of(logged.driving_text()).back();
    EXPECT_EQ(last.rfind("-12345.500000\t  38.500000\t", 0), 0u) << last;
}

TEST(FerrowLogs, FirstSegmentRowAfterResetCountsOnlyThisRace) {
    // Race 1 ends at (925, 0). Race 2 starts at (985, 0) with Reset alone: the
    // 60 from the old position is driven before the start zeroes the segment
    // distance, so the segment to (1000, 0) counts 5 + 5.
    const WAYPOINT corner{1000, 0, 0}, next{1000, 100, 0}, after{0, 100, 0};
    LoggingDriver logged;
    Driver& car = logged.driver();
    car.init();
    car.drive(1.0f, {900, 0, 0}, {corner, next, after});
    car.drive(1.0f, {925, 0, 0}, {corner, next, after});
    car.reset();
    car.drive(1.0f, {985, 0, 0}, {corner, next, after});
    car.drive(1.0f, {990, 0, 0}, {corner, next, after});
    car.drive(1.0f, {995, 0, 0}, {next, after});

    const auto rows = ferrow_test::lines_of(logged.segment_text());
    ASSERT_EQ(rows.size(), 2u);
    const auto row = ferrow_test::numbers_of(rows[1]);
    ASSERT_EQ(row.size(), 9u);
    // Turn at (1000, 100) coming from (995, 0) and leaving toward (0, 100),
    // from the angle between the two directions.
    const double ax = 5, ay = 100, bx = -1000, by = 0;
    const double turn = std::acos((ax * bx + ay * by) / (std::hypot(ax, ay) * std::hypot(bx, by))) * 180 / kPi;
    const double maxSpeed = 75 - 14 * std::log(turn) - 1;
    const double expected[] = {3, 995, 0, 5, maxSpeed, turn, 15, 10, 1000};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(row[i], expected[i], 1e-4) << "column " << i + 1;
}

TEST(FerrowLogs, SecondInitWritesASecondSeparatorAndHeaders) {
    LoggingDriver logged;
    Driver& car = logged.driver();
    car.init();
    car.drive(0.0f, {10, 10, 0}, {{110, 10, 0}, {110, 110, 0}});
    car.init();
    car.drive(0.0f, {10, 10, 0}, {{110, 10, 0}, {110, 110, 0}});

    const auto lines = ferrow_test::lines_of(logged.driving_text());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(std::regex_match(lines[0], kSeparator)) << lines[0];
    EXPECT_EQ(lines[1] + "\n", kDrivingHeader);
    EXPECT_TRUE(std::regex_match(lines[3], kSeparator)) << lines[3];
    EXPECT_EQ(lines[4] + "\n", kDrivingHeader);
    EXPECT_EQ(lines[2], lines[5]);  // the same first step of a race
    EXPECT_EQ(logged.segment_text(), std::string(kSegmentHeader) + kSegmentHeader);
}

TEST(FerrowLogs, CleanupClosesAndNothingReopens) {
    LoggingDriver logged;
    Driver& car = logged.driver();
    car.init();
    car.drive(0.0f, {10, 10, 0}, {{110, 10, 0}, {110, 110, 0}});
    car.cleanup();
    const std::string driving = logged.driving_text(), segment = logged.segment_text();
    car.init();
    car.drive(0.0f, {10, 10, 0}, {{110, 10, 0}, {110, 110, 0}});
    car.drive(0.0f, {10, 10, 0}, {{110, 110, 0}, {10, 110, 0}});
    car.cleanup();
    EXPECT_EQ(logged.driving_text(), driving);
    EXPECT_EQ(logged.segment_text(), segment);
}

TEST(FerrowLogs, ExistingFilesAreAppendedTo) {
    karvona::test::TempDir dir;
    const fs::path driving = dir.path() / "d.log", segment = dir.path() / "s.log";
    karvona::test::write_file(driving, "earlier race\n");
    karvona::test::write_file(segment, "earlier segments\n");
    Driver car(LogSwitches{driving.string().c_str(), segment.string().c_str()});
    car.init();
    car.cleanup();
    const std::string text = karvona::test::read_file(driving);
    EXPECT_EQ(text.rfind("earlier race\n-------------------------------", 0), 0u) << text;
    EXPECT_EQ(karvona::test::read_file(segment), std::string("earlier segments\n") + kSegmentHeader);
}

#if defined(__linux__)
std::size_t open_descriptors() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST(FerrowLogs, UnloadingWithoutCleanupReleasesTheFiles) {
    karvona::test::TempDir dir;
    const std::string driving = (dir.path() / "d.log").string(), segment = (dir.path() / "s.log").string();
    const std::size_t before = open_descriptors();
    {
        Driver car(LogSwitches{driving.c_str(), segment.c_str()});
        car.init();
        car.drive(0.0f, {10, 10, 0}, {{110, 10, 0}, {110, 110, 0}});
        EXPECT_EQ(open_descriptors(), before + 2);
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(ferrow_test::lines_of(karvona::test::read_file(driving)).size(), 3u);
}
#endif

// ---- The logs never change the driving -------------------------------------------

// An open-loop race: the car follows a fixed path around a loop of waypoints
// at changing speeds and headings, with a step of dt 0 now and then and a
// blocked stretch; the window moves on when the car comes within 4.
struct Race {
    std::vector<WAYPOINT> laps;
    struct Step {
        float dt;
        Pose pose;
        std::size_t current;
        unsigned char blocked;
    };
    std::vector<Step> steps;
    std::size_t waypointChanges = 0;  // steps whose window moved on since the step before
};

Race make_race() {
    const std::vector<WAYPOINT> loop{{120, 0, 0}, {220, 60, 0}, {230, 160, 0}, {120, 210, 0}, {20, 150, 0}, {14, 2, 0}};
    Race race;
    for (int lap = 0; lap < 3; ++lap) race.laps.insert(race.laps.end(), loop.begin(), loop.end());
    float x = 10, y = 0;
    std::size_t current = 0;
    for (int i = 0; i < 900 && current + 1 < race.laps.size(); ++i) {
        const WAYPOINT& target = race.laps[current];
        const double dx = target.x - x, dy = target.y - y;
        const double heading = std::atan2(dy, dx) * 180 / kPi + 8 * std::sin(i / 7.0);
        const float dt = i % 50 == 49 ? 0.0f : 0.1f;
        race.steps.push_back(
            {dt, {x, y, static_cast<float>(heading)}, current, static_cast<unsigned char>(i >= 100 && i < 110)});
        const double step = (3 + 2 * std::sin(i / 13.0)) * (dt > 0 ? 1 : 0);
        const double length = std::hypot(dx, dy);
        x = static_cast<float>(x + dx / length * step);
        y = static_cast<float>(y + dy / length * step);
        if (std::hypot(target.x - x, target.y - y) < 4) ++current;
    }
    for (std::size_t i = 1; i < race.steps.size(); ++i)
        if (race.steps[i].current != race.steps[i - 1].current) ++race.waypointChanges;
    return race;
}

std::vector<Commands> drive_race(Driver& car, const Race& race) {
    std::vector<Commands> out;
    car.init();
    for (const Race::Step& s : race.steps) {
        const Window window(race.laps.begin() + static_cast<std::ptrdiff_t>(s.current), race.laps.end());
        out.push_back(car.drive(s.dt, s.pose, window, s.blocked));
    }
    car.cleanup();
    return out;
}

// Runs the scope in another working directory.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirectory() { fs::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    fs::path previous_;
};

bool same_bits(const Commands& a, const Commands& b) {
    return std::memcmp(&a.torque, &b.torque, sizeof(float)) == 0 &&
           std::memcmp(&a.steer, &b.steer, sizeof(float)) == 0 && std::memcmp(&a.brakes, &b.brakes, sizeof(float)) == 0;
}

TEST(FerrowLogs, LogsOnOrOffDriveIdenticallyAndOffWritesNothing) {
    const Race race = make_race();
    ASSERT_GT(race.waypointChanges, 10);

    karvona::test::TempDir dir;
    const std::string driving = (dir.path() / "driving.log").string();
    const std::string segment = (dir.path() / "segment.log").string();
    const std::string unreachable = (dir.path() / "missing" / "driving.log").string();

    std::vector<Commands> withLogs;
    {
        Driver car(LogSwitches{driving.c_str(), segment.c_str()});
        withLogs = drive_race(car, race);
    }
    // Separator and header, then one row per step, a blank line per waypoint
    // change and a drift line per drift cut.
    const auto drivingLines = ferrow_test::lines_of(karvona::test::read_file(driving));
    std::size_t rows = 0, blanks = 0;
    for (std::size_t i = 2; i < drivingLines.size(); ++i) {
        const std::string& line = drivingLines[i];
        if (line.empty()) ++blanks;
        else if (line.rfind("*****", 0) != 0 && ferrow_test::numbers_of(line).size() == 9) ++rows;
    }
    EXPECT_EQ(rows, race.steps.size());
    EXPECT_EQ(blanks, race.waypointChanges);
    EXPECT_EQ(ferrow_test::lines_of(karvona::test::read_file(segment)).size(), 1 + race.waypointChanges);
    fs::remove(driving);
    fs::remove(segment);

    struct Case {
        const char* what;
        LogSwitches logs;
        std::vector<const std::string*> written;
    };
    const Case cases[] = {
        {"both unset", {nullptr, nullptr}, {}},
        {"both empty", {"", ""}, {}},
        {"driving log only", {driving.c_str(), nullptr}, {&driving}},
        {"segment log only", {"", segment.c_str()}, {&segment}},
        {"driving log in a missing directory", {unreachable.c_str(), nullptr}, {}},
    };
    for (const Case& c : cases) {
        karvona::test::StdoutCapture stdoutText;
        std::vector<Commands> commands;
        {
            WorkingDirectory inside(dir.path());  // a file with a relative name would land here too
            Driver car(c.logs);
            commands = drive_race(car, race);
        }
        EXPECT_EQ(stdoutText.finish(), "") << c.what;
        ASSERT_EQ(commands.size(), withLogs.size());
        for (std::size_t i = 0; i < commands.size(); ++i)
            ASSERT_TRUE(same_bits(commands[i], withLogs[i])) << c.what << ": step " << i;

        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(dir.path())) files.push_back(entry.path().string());
        std::vector<std::string> expected;
        for (const std::string* file : c.written) expected.push_back(*file);
        EXPECT_EQ(files, expected) << c.what;
        for (const std::string& file : files) fs::remove(file);
    }
}

}  // namespace

// quillet through the loader: its bands, arrival brake and blocked rule, and
// its trace file beside the library.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "karvona_test.h"

using karvona::test::Commands;
using karvona::test::Course;
using karvona::test::read_file;
namespace fs = std::filesystem;

namespace {

// One scripted call of progress. `dt` and `t` are passed on separately and nothing ties them
// together, so a script has to keep `t` equal to the running sum of its `dt` values itself.
// `current` is the index of the waypoint the car heads for.
struct Step {
    float dt, t;
    int current;
    float x, y, heading;
    unsigned char blocked = 0;
};

// Returns one Commands per step, so `got[i]` answers `steps[i]`. It neither inits nor resets the
// plugin: the previous position survives from one call to the next, and the band test relies on
// that by driving each case in two calls.
std::vector<Commands> drive(const karvona::loader::Plugin& quillet, Course& course, const std::vector<Step>& steps) {
    std::vector<Commands> got;
    for (const Step& s : steps) {
        VEHICLE_CONTEXT ctx = course.context(s.x, s.y, s.heading, s.current, s.blocked);
        got.push_back(karvona::test::step(quillet, s.dt, s.t, ctx));
    }
    return got;
}

// Only builds the path, so it may be called before the file exists, as the unwritable-trace test
// does before init.
fs::path trace_of(const karvona::loader::Plugin& quillet) {
    return quillet.loaded_file().parent_path() / "KarvTraces.txt";
}

// 18 columns with Speed last, which is why a row without a previous position ends in
// "\t-1.00000\n". The text includes its own newline, so its length is also the offset of the first
// row.
const char* const kHeader =
    "TimeDelta\tTimeNew\tX\tY\tHeading\tnWpCount\tWpX\tWpY\tWpHead\tWpAz\tWpDist\tWpAzAbs\tWpAzSign\tMoteur\tVolant\t"
    "Frein\tbIsBlocked\tSpeed\n";

// A race over five waypoints that passes through every band: the first step
// (Speed -1), straight ahead far out, 37.6 degrees off at 28.5 (half steer,
// torque 0), -17.4 off at 15.1 (steer WpAz/45, torque 0.5), 7.1 units out
// (distance torque 0.1), an arrival brake at 76 within 1 degree, blocked
// during it, 58 off at 10.8 (full steer, torque 0.1), exactly 180 off
// (U-turn), and a step with timeDelta 0.
const std::vector<Step> kGoldenRace = {
    {0.1f, 0.1f, 0, 40.0f, 30.0f, 10.0f},     {0.1f, 0.2f, 0, 42.0f, 30.5f, 10.0f},
    {1.0f, 1.2f, 0, 70.0f, 36.0f, -30.0f},    {1.0f, 2.2f, 0, 85.0f, 38.0f, 25.0f},
    {0.5f, 2.7f, 0, 93.0f, 39.0f, 8.0f},      {0.25f, 2.95f, 1, 100.2f, 40.3f, 5.7f},
    {2.0f, 4.95f, 1, 150.0f, 45.0f, 5.7f},    {0.5f, 5.45f, 1, 188.0f, 48.8f, 5.7f},
    {0.25f, 5.7f, 1, 193.0f, 49.3f, 5.7f, 1}, {0.5f, 6.2f, 2, 199.0f, 55.0f, 100.0f},
    {0.5f, 6.7f, 2, 201.0f, 60.0f, 150.0f},   {0.5f, 7.2f, 2, 200.0f, 70.0f, -90.0f},
    {0.0f, 7.2f, 2, 200.0f, 70.0f, -90.0f},
};

// The golden race heads for the first three points in turn. The other two still count towards
// nWpCount, which is 5 in the first row.
Course golden_course() {
    return Course({{100.0f, 40.0f, 0.0f},
                   {200.0f, 50.0f, 0.0f},
                   {200.0f, 90.0f, 0.0f},
                   {150.0f, 120.0f, 0.0f},
                   {100.0f, 120.0f, 0.0f}});
}

}  // namespace

TEST(Quillet, DescriptionAndFixedTuningPair) {
    karvona::loader::Plugin quillet = karvona::test::load_fresh("quillet");
    const std::string name = quillet.description();
    EXPECT_EQ(name.rfind("Dunmarrow <", 0), 0u) << name;
    EXPECT_EQ(name.back(), '>');
    EXPECT_NE(name.find('@'), std::string::npos);
    // The pair starts at -1 in each phase, so a call that wrote nothing would fail rather than
    // pass on values left from the phase before.
    for (int phase = 0; phase < 3; ++phase) {  // before Init, between, after Cleanup
        TUNING_PARAMETERS pair{-1.0f, -1.0f};
        EXPECT_EQ(quillet.api().get_tuning_parameters(&pair), &pair);
        // Widening a float to double is exact, so this pins the precise float nearest 1/6, and the
        // next line the one nearest 2/3.
        EXPECT_EQ(double(pair.torqueBalance), 0.1666666716337204);
        EXPECT_EQ(double(pair.brakeBalance), 0.6666666865348816);
        if (phase == 0) quillet.api().init();
        if (phase == 1) quillet.api().cleanup();
    }
}

TEST(Quillet, ScriptedRaceGivesTheExpectedTrace) {
    karvona::loader::Plugin quillet = karvona::test::load_fresh("quillet");
    quillet.api().init();
    Course course = golden_course();
    const std::vector<Commands> got = drive(quillet, course, kGoldenRace);
    // The trace is read only after cleanup has ended the race, so the comparison sees the finished
    // file.
    quillet.api().cleanup();
    const std::string trace = read_file(trace_of(quillet));
    EXPECT_EQ(trace, read_file(fs::path(KARVONA_TEST_SOURCE_DIR) / "golden" / "quillet_trace.txt"));

    // What the golden file must say, derived from the scenario by hand.
    EXPECT_EQ(trace.rfind(kHeader, 0), 0u);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 1 + static_cast<long>(kGoldenRace.size()));
    const std::size_t row_start = std::string(kHeader).size();
    const std::string first = trace.substr(row_start, trace.find('\n', row_start) - row_start);
    // WpAz is 9.46232 - 10 = -0.53768, yet Volant is 0: with no previous position the car goes
    // straight on at full drive.
    EXPECT_EQ(first,
              "0.10000\t0.10000\t40.00000\t30.00000\t10.00000\t5\t100.00000\t40.00000\t9.46232\t-0.53768\t60.82763\t"
              "0.53768\t-1\t1.00000\t0.00000\t0.00000\t0\t-1.00000");
    EXPECT_EQ(got[2].steer, 0.5f);   // 37.6 off: half steer
    // The figure is a speed, not a distance: (42, 30.5) to (70, 36) is 28.5 units in a `dt` of 1.
    EXPECT_EQ(got[2].torque, 0.0f);  // at 28.5, above 20
    EXPECT_EQ(got[3].torque, 0.5f);  // 17.4 off at 15.1
    EXPECT_EQ(got[4].torque, 0.1f);  // 7.1 units out
    EXPECT_EQ(got[7].torque, 0.0f);  // arrival brake
    EXPECT_EQ(got[7].brakes, 1.0f);
    EXPECT_EQ(got[8].torque, 1.0f);   // blocked: drive ...
    // The car covers 5.02 units in 0.25, a speed of 20.1, just above the arrival brake's limit of
    // 20. A slightly shorter move in the script would release the brake.
    EXPECT_EQ(got[8].brakes, 1.0f);   // ... and the brake stays
    EXPECT_EQ(got[10].steer, -1.0f);  // 58 off to the negative side
    EXPECT_EQ(got[10].torque, 0.1f);
    EXPECT_EQ(got[11].steer, 1.0f);   // exactly 180 off
    EXPECT_EQ(got[12].torque, 0.1f);  // timeDelta 0: speed 0
}

// Each case is given as the bearing, speed and distance the plugin should measure; the loop turns
// them into two car positions that produce them.
TEST(Quillet, BandsDistanceTorqueAndArrivalBrake) {
    struct Case {
        double bearing, speed, dist;
        float steer, torque, brakes;
    };
    // 0.022222223f is the float nearest 1/45. The expected steer is multiplied in double and then
    // narrowed, so 20 degrees gives about 0.444.
    const std::vector<Case> cases = {
        {0, 10, 20, 0.0f, 1.0f, 0.0f},
        {0, 10, 14, 0.0f, 0.5f, 0.0f},
        {0, 10, 10, 0.0f, 0.2f, 0.0f},
        {0, 10, 5, 0.0f, 0.1f, 0.0f},
        {20, 25, 50, static_cast<float>(20 * double(0.022222223f)), 0.0f, 0.0f},
        {20, 15, 50, static_cast<float>(20 * double(0.022222223f)), 0.5f, 0.0f},
        {-40, 10, 50, -0.5f, 0.25f, 0.0f},
        {-40, 21, 50, -0.5f, 0.0f, 0.0f},
        {100, 12, 50, 1.0f, 0.1f, 0.0f},
        {-100, 16, 50, -1.0f, 0.0f, 0.0f},
        {175, 8, 50, 1.0f, 0.1f, 0.0f},
        {-175, 12, 50, 1.0f, 0.0f, 0.0f},
        {0.5, 25, 10, static_cast<float>(0.5 * double(0.022222223f)), 0.0f, 1.0f},
        {2, 25, 10, static_cast<float>(2 * double(0.022222223f)), 0.2f, 0.0f},
        {0.5, 19, 10, static_cast<float>(0.5 * double(0.022222223f)), 0.2f, 0.0f},
        // Every threshold is strict: a value exactly on it falls to the next row.
        {-170, 12, 50, -1.0f, 0.1f, 0.0f},
        {45, 12, 50, 0.5f, 0.25f, 0.0f},
        {30, 12, 50, static_cast<float>(30 * double(0.022222223f)), 0.5f, 0.0f},
        {15, 12, 50, static_cast<float>(15 * double(0.022222223f)), 1.0f, 0.0f},
        {175, 10, 50, 1.0f, 0.1f, 0.0f},
        {100, 15, 50, 1.0f, 0.1f, 0.0f},
        {-40, 20, 50, -0.5f, 0.25f, 0.0f},
        {20, 20, 50, static_cast<float>(20 * double(0.022222223f)), 0.5f, 0.0f},
        {0, 10, 16, 0.0f, 1.0f, 0.0f},
        {0, 10, 12, 0.0f, 0.5f, 0.0f},
        {0, 10, 8, 0.0f, 0.2f, 0.0f},
        {0, 25, 16, 0.0f, 1.0f, 0.0f},
        {0.5, 20, 10, static_cast<float>(0.5 * double(0.022222223f)), 0.2f, 0.0f},
        {1, 25, 10, static_cast<float>(1 * double(0.022222223f)), 0.2f, 0.0f},
    };
    karvona::loader::Plugin quillet = karvona::test::load_fresh("quillet");
    quillet.api().init();
    Course course({{500.0f, 500.0f, 0.0f}});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bearing << " degrees off at speed " << c.speed << ", " << c.dist
                                        << " units away");
        // Without the reset, the start step would be measured against the end of the previous case
        // and the two checks on `start` would fail.
        quillet.api().reset();
        // The car stays on y = 500, level with the waypoint and to its left, so the absolute
        // bearing is 0 and the relative one is minus the heading: heading -20 gives 20 degrees
        // off.
        const float heading = static_cast<float>(-c.bearing);
        const float x = static_cast<float>(500.0 - c.dist);
        // Starting `speed` units back and moving for a `dt` of 1 makes the distance covered equal
        // the speed. For speed 25 and distance 10 the car goes from x = 465 to 490.
        const Commands start =
            drive(quillet, course, {{1.0f, 1.0f, 0, x - static_cast<float>(c.speed), 500.0f, heading}})[0];
        EXPECT_EQ(start.torque, 1.0f);  // no previous position: straight on, full drive
        EXPECT_EQ(start.steer, 0.0f);
        const Commands got = drive(quillet, course, {{1.0f, 2.0f, 0, x, 500.0f, heading}})[0];
        EXPECT_FLOAT_EQ(got.steer, c.steer);
        EXPECT_EQ(got.torque, c.torque);
        EXPECT_EQ(got.brakes, c.brakes);
    }
    quillet.api().cleanup();
}

TEST(Quillet, EachResetRestartsTheTraceWhichNoOtherWriterMayOpen) {
    karvona::loader::Plugin quillet = karvona::test::load_fresh("quillet");
    quillet.api().init();
    Course course = golden_course();
    drive(quillet, course, kGoldenRace);

    // flock is advisory, so this open succeeds and only the lock below is refused.
    const int fd = ::open(trace_of(quillet).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file, not the process, so a second descriptor conflicts
    // even inside this test. LOCK_NB makes it fail at once instead of waiting.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the trace is held for writing";
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(fd);

    quillet.api().reset();
    drive(quillet, course, {kGoldenRace[0], kGoldenRace[1]});
    quillet.api().cleanup();
    const std::string trace = read_file(trace_of(quillet));
    EXPECT_EQ(trace.rfind(kHeader, 0), 0u);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 3) << "the header and this race's two rows";
    // Had the old position survived, the first row would show the jump from (200, 70) to (40, 30)
    // in 0.1, a speed of about 1649.
    EXPECT_NE(trace.find("\t-1.00000\n"), std::string::npos) << "the reset forgot the previous position";
}

TEST(Quillet, UnwritableTraceIsReportedOncePerResetAndTheCarDrivesOn) {
    karvona::loader::Plugin quillet = karvona::test::load_fresh("quillet");
    const fs::path trace = trace_of(quillet);
    // Must come before init, which already tries to open the trace.
    fs::create_directory(trace);  // in the way of the file
    karvona::test::StderrCapture errors;
    quillet.api().init();
    Course course = golden_course();
    const std::vector<Commands> got = drive(quillet, course, kGoldenRace);
    quillet.api().reset();
    quillet.api().cleanup();
    const std::string message = "File error with " + trace.string() + " = Is a directory\n";
    // One message from init and one from reset; the 13 steps and the cleanup add none.
    EXPECT_EQ(errors.finish(), message + message);
    EXPECT_EQ(got[7].brakes, 1.0f);
    EXPECT_EQ(got[10].steer, -1.0f);
}

TEST(Quillet, ProgressWithoutAControllerLeavesTheOutputsAlone) {
    karvona::loader::Plugin quillet = karvona::test::load_fresh("quillet");
    Course course({{500.0f, 500.0f, 0.0f}});
    VEHICLE_CONTEXT ctx = course.context(450.0f, 500.0f, 0.0f);
    // The first pass runs before any init, the second after an init and cleanup pair. Each pass
    // also calls reset and cleanup with no controller present, which must be harmless.
    for (int phase = 0; phase < 2; ++phase) {
        float torque = 0.7f, steer = -0.3f, brakes = 0.0f;
        quillet.api().progress(0.1f, 0.1f, &ctx, &torque, &steer, &brakes);
        EXPECT_EQ(torque, 0.7f);
        EXPECT_EQ(steer, -0.3f);
        EXPECT_EQ(brakes, 0.0f);
        quillet.api().reset();
        quillet.api().cleanup();
        if (phase == 0) {
            quillet.api().init();
            quillet.api().cleanup();
        }
    }
}

// The plan a car's process reads back from bytes (how the Windows host hands
// it to the program it starts): every field the car needs survives the trip,
// and bytes that end early are refused, never read past nor trusted for a size.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "host_fixtures.h"
#include "karvona/host/plan.h"
#include "race/plan_codec.h"

namespace karvona::test {
namespace {

// Each test turns this plan's front car into bytes with plan_bytes and hands them to read_plan
// whole, cut short or with one length altered. The values are picked to expose losses: text beyond
// ASCII, a tiny negative number, a parameter name used twice.
host::RacePlan sample_plan() {
    host::RacePlan race = host::plan_race(recorder_race("logs"));
    // A hex escape swallows every hex digit after it, so the character that follows must not be
    // one; here the t ends it.
    race.track.description = "four corners, \xC3\xA9t\xC3\xA9";
    race.track.source = "square.json";
    race.car.top_speed = 77.5;
    race.laps = 3;
    race.max_time = 123.25;
    race.max_steps = 3698;
    race.keep_trace = true;
    race.strict = true;
    host::CarPlan& car = race.cars.front();
    car.label = "ferrow-2";
    car.folder = "logs/square/caf\xC3\xA9 racer";
    car.load_from = car.folder / "ferrow.so";
    car.stdout_log = car.folder / "stdout.log";
    car.stderr_log = car.folder / "stderr.log";
    car.telemetry = "tel/square_ferrow-2.csv";
    // Order and duplicates count: a reader that gathered these in a map would return two entries,
    // not three, and -1e-300 would become zero if it passed through a float.
    car.parameters = {{"speed", 62.5}, {"braking", -1e-300}, {"speed", 70.0}};
    return race;
}

TEST(PlanCodec, EveryFieldTheCarReadsSurvivesTheTrip) {
    const host::RacePlan race = sample_plan();
    const host::CarPlan& car = race.cars.front();
    const std::string bytes = host::detail::plan_bytes(race, car);
    const host::RacePlan back = host::detail::read_plan(bytes.data(), bytes.size());

    EXPECT_EQ(back.track.name, race.track.name);
    EXPECT_EQ(back.track.description, race.track.description);
    EXPECT_EQ(back.track.source, race.track.source);
    EXPECT_EQ(back.track.start_x, race.track.start_x);
    EXPECT_EQ(back.track.start_y, race.track.start_y);
    EXPECT_EQ(back.track.start_heading, race.track.start_heading);
    EXPECT_EQ(back.track.pass_radius, race.track.pass_radius);
    EXPECT_EQ(back.track.road_width, race.track.road_width);
    EXPECT_EQ(back.track.laps, race.track.laps);
    ASSERT_EQ(back.track.waypoints.size(), race.track.waypoints.size());
    for (std::size_t i = 0; i < race.track.waypoints.size(); ++i) {
        EXPECT_EQ(back.track.waypoints[i].x, race.track.waypoints[i].x) << i;
        EXPECT_EQ(back.track.waypoints[i].y, race.track.waypoints[i].y) << i;
    }
    // Compares raw bytes, padding included, so a member added to the car type is covered without a
    // new line here.
    EXPECT_EQ(std::memcmp(&back.car, &race.car, sizeof race.car), 0);
    EXPECT_EQ(back.laps, race.laps);
    EXPECT_EQ(back.dt, race.dt);
    EXPECT_EQ(back.max_time, race.max_time);
    EXPECT_EQ(back.max_steps, race.max_steps);
    EXPECT_EQ(back.waypoints_total, race.waypoints_total);
    EXPECT_EQ(back.keep_trace, race.keep_trace);
    EXPECT_EQ(back.strict, race.strict);
    // plan_bytes is given one car beside the race, so the plan read back holds that car alone.
    ASSERT_EQ(back.cars.size(), 1u);
    const host::CarPlan& c = back.cars.front();
    EXPECT_EQ(c.label, car.label);
    EXPECT_EQ(c.file, car.file);
    EXPECT_EQ(c.folder, car.folder);
    EXPECT_EQ(c.load_from, car.load_from);
    EXPECT_EQ(c.stdout_log, car.stdout_log);
    EXPECT_EQ(c.stderr_log, car.stderr_log);
    EXPECT_EQ(c.telemetry, car.telemetry);
    ASSERT_EQ(c.parameters.size(), car.parameters.size());
    for (std::size_t i = 0; i < car.parameters.size(); ++i) {
        EXPECT_EQ(c.parameters[i].name, car.parameters[i].name) << i;
        EXPECT_EQ(c.parameters[i].value, car.parameters[i].value) << i;
    }
    // Encoding the result again must give identical bytes, which also catches a field that is
    // written but not restored and has no check above.
    EXPECT_EQ(host::detail::plan_bytes(back, c), bytes);
}

TEST(PlanCodec, BytesThatEndEarlyAreRefused) {
    const host::RacePlan race = sample_plan();
    const std::string bytes = host::detail::plan_bytes(race, race.cars.front());
    // Tries every proper prefix, the empty one included. The buffer really goes on past size, so
    // an overrun would not crash; only the exception shows that the limit was kept.
    for (std::size_t size = 0; size < bytes.size(); ++size)
        EXPECT_THROW(host::detail::read_plan(bytes.data(), size), std::runtime_error) << size;
}

// A length that claims more than the bytes hold (a path of 2^62 characters)
// is refused before anything is allocated for it.
TEST(PlanCodec, ALengthBeyondTheBytesIsRefusedWithoutAllocating) {
    const host::RacePlan race = sample_plan();
    const std::string bytes = host::detail::plan_bytes(race, race.cars.front());
    // The telemetry path also contains this label, so the search below relies on the label being
    // written first.
    const std::string label = race.cars.front().label;
    // The car's label is followed by the length of its plug-in file's path.
    const std::size_t at = bytes.find(label) + label.size();
    // The second value is 2^64 - 1: added to an offset of 100 it wraps round to 99, which a check
    // of offset plus length would let through.
    for (const std::uint64_t huge : {std::uint64_t{1} << 62, ~std::uint64_t{0}}) {
        std::string bad = bytes;
        std::memcpy(bad.data() + at, &huge, sizeof huge);
        // An attempted allocation would throw std::bad_alloc or std::length_error, and neither is
        // a runtime_error, so it would fail here.
        EXPECT_THROW(host::detail::read_plan(bad.data(), bad.size()), std::runtime_error);
    }
}

}  // namespace
}  // namespace karvona::test

// drassel's one heap table, watched through the process's allocator: taken
// at the first step of a race, never again while the race runs, given back
// at Reset and Cleanup, and done without when the memory cannot be had.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "heap_watch.h"
#include "karvona_test.h"

namespace {

using karvona::test::Commands;
using karvona::test::Course;
using karvona::test::HeapCounts;

constexpr double kPi = 3.141592653589793;
constexpr float kDt = 0.25f;

struct Pose {
    float x, y, heading;
    int current;
};

// A zigzag of `count` waypoints 40 apart, and a car reaching each in 5 steps.
std::vector<WAYPOINT> zigzag(int count) {
    std::vector<WAYPOINT> course;
    for (int i = 0; i < count; ++i)
        course.push_back({40.0f * static_cast<float>(i + 1), (i % 2 == 0 ? 15.0f : -15.0f), 0.0f});
    return course;
}

std::vector<Pose> drive(const std::vector<WAYPOINT>& course) {
    std::vector<Pose> poses;
    WAYPOINT from{1.0f, 0.0f, 0.0f};
    for (int i = 0; i < static_cast<int>(course.size()); ++i) {
        const WAYPOINT& to = course[static_cast<std::size_t>(i)];
        const float heading = static_cast<float>(std::atan2(to.y - from.y, to.x - from.x) * 180.0 / kPi);
        for (int k = 1; k <= 5; ++k) {
            const float f = k / 6.0f;
            poses.push_back({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f, heading + 3.0f * k, i});
        }
        from = to;
    }
    return poses;
}

class DrasselHeap : public ::testing::Test {
protected:
    void SetUp() override {
        if (!karvona::test::heap_watch_available()) GTEST_SKIP() << "the allocator cannot be replaced here";
        plugin_.api().init();
    }
    void TearDown() override { plugin_.api().cleanup(); }

    Commands step(Course& course, const Pose& p) {
        VEHICLE_CONTEXT ctx = course.context(p.x, p.y, p.heading, p.current);
        return karvona::test::step(plugin_, kDt, 0.0f, ctx);
    }
    // What one call does to the heap.
    template <class Call>
    HeapCounts watch(Call call) {
        karvona::test::start_watching();
        call();
        return karvona::test::stop_watching();
    }

    karvona::loader::Plugin plugin_ = karvona::test::load_fresh("drassel");
};

TEST_F(DrasselHeap, OneTablePerRaceAndNothingElse) {
    const auto waypoints = zigzag(30);
    Course course(waypoints);
    const auto poses = drive(waypoints);

    for (int race = 0; race < 2; ++race) {
        SCOPED_TRACE(race == 0 ? "first race" : "second race");
        HeapCounts heap = watch([&] { step(course, poses[0]); });
        EXPECT_EQ(heap.allocations, 1);
        EXPECT_EQ(heap.releases, 0);

        // Every later step: passes down to the last waypoint, then steps
        // with none left.
        heap = watch([&] {
            for (std::size_t i = 1; i < poses.size(); ++i) step(course, poses[i]);
            for (int i = 0; i < 20; ++i) step(course, {2000.0f, 0.0f, 0.0f, 30});
        });
        EXPECT_EQ(heap.allocations, 0);
        EXPECT_EQ(heap.releases, 0);

        heap = watch([&] { plugin_.api().reset(); });
        EXPECT_EQ(heap.allocations, 0);
        EXPECT_EQ(heap.releases, 1);
        heap = watch([&] { plugin_.api().reset(); });
        EXPECT_EQ(heap.releases, 0);
    }

    step(course, poses[0]);
    HeapCounts heap = watch([&] { plugin_.api().cleanup(); });
    EXPECT_EQ(heap.releases, 1);
    heap = watch([&] {
        plugin_.api().cleanup();
        plugin_.api().init();
    });
    EXPECT_EQ(heap.allocations, 0);
    EXPECT_EQ(heap.releases, 0);
}

TEST_F(DrasselHeap, StepsBeforeAnyWaypointNeitherAllocateNorReadATable) {
    Course empty({{50.0f, 50.0f, 0.0f}});
    Commands out;
    const HeapCounts heap = watch([&] {
        for (int i = 0; i < 3; ++i) out = step(empty, {5.0f + i, 5.0f, 45.0f, 1});
    });
    EXPECT_EQ(heap.allocations, 0);
    // Without a table every entry reads as zero: aligned, on the waypoint,
    // a short straight next leg (0.8 doubled, limited to 1).
    EXPECT_FLOAT_EQ(out.torque, 1.0f);
    EXPECT_FLOAT_EQ(out.brakes, 0.0f);
    EXPECT_FLOAT_EQ(out.steer, 0.0f);
}

TEST_F(DrasselHeap, NewRaceWithoutResetAllocatesOnlyWhenTheTableIsTooSmall) {
    struct Sequence {
        const char* what;
        int first, second;
        long allocations, releases;
    };
    const Sequence sequences[] = {
        {"longer race: a larger table replaces the old", 4, 12, 1, 1},
        {"shorter race: rebuilt in place", 12, 6, 0, 0},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.what);
        plugin_.api().reset();
        const auto first = zigzag(s.first);
        Course firstCourse(first);
        for (const Pose& p : drive(first)) step(firstCourse, p);

        const auto second = zigzag(s.second);
        Course secondCourse(second);
        const auto poses = drive(second);
        HeapCounts heap = watch([&] { step(secondCourse, poses[0]); });
        EXPECT_EQ(heap.allocations, s.allocations);
        EXPECT_EQ(heap.releases, s.releases);
        heap = watch([&] {
            for (std::size_t i = 1; i < poses.size(); ++i) step(secondCourse, poses[i]);
        });
        EXPECT_EQ(heap.allocations, 0);
    }
}

TEST_F(DrasselHeap, WithoutMemoryTheRaceDrivesAsWithTheTable) {
    const auto waypoints = zigzag(8);
    Course course(waypoints);
    const auto poses = drive(waypoints);

    // The reference drives with its table from the first step.
    auto reference = karvona::test::load_fresh("drassel");
    reference.api().init();
    std::vector<Commands> expected;
    for (const Pose& p : poses) {
        VEHICLE_CONTEXT ctx = course.context(p.x, p.y, p.heading, p.current);
        expected.push_back(karvona::test::step(reference, kDt, 0.0f, ctx));
    }
    reference.api().cleanup();

    // This one finds no memory for its first three steps.
    std::vector<Commands> actual;
    actual.reserve(poses.size());  // nothing but the plug-in touches the heap below
    karvona::test::start_watching();
    karvona::test::fail_allocations(true);
    for (std::size_t i = 0; i < 3; ++i) actual.push_back(step(course, poses[i]));
    HeapCounts heap = karvona::test::stop_watching();
    EXPECT_EQ(heap.allocations, 3);  // one attempt per step
    heap = watch([&] { actual.push_back(step(course, poses[3])); });
    EXPECT_EQ(heap.allocations, 1);  // the table, at last
    heap = watch([&] {
        for (std::size_t i = 4; i < poses.size(); ++i) actual.push_back(step(course, poses[i]));
    });
    EXPECT_EQ(heap.allocations, 0);

    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(actual[i].torque, expected[i].torque);
        EXPECT_EQ(actual[i].brakes, expected[i].brakes);
        EXPECT_EQ(actual[i].steer, expected[i].steer);
    }
}

}  // namespace

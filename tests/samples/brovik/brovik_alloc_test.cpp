// brovik's Progress with full logging (statistics and one trace row per
// step) touches the heap no more than its bare driving does: the line buffer
// and the trace file's buffer are made once, at Init and Reset.
#include <gtest/gtest.h>

#include <vector>

#include "brovik_fixture.h"
#include "heap_watch.h"
#include "scripted_race.h"

using brovik_test::Brovik;
using brovik_test::logging_settings;
using karvona::test::ScriptedRace;

TEST(BrovikAllocation, LoggingStepsDoNotAllocate) {
    if (!karvona::test::heap_watch_available()) GTEST_SKIP() << "allocator cannot be replaced here";
    const ScriptedRace race(ScriptedRace::default_course(), 3000);
    std::vector<VEHICLE_CONTEXT> contexts;
    for (const auto& s : race.steps()) contexts.push_back(race.context(s));

    Brovik brovik;
    brovik.store_settings(logging_settings(2, brovik.scratch()));
    brovik.init();
    float torque = 0, steer = 0, brakes = 0;
    const auto& steps = race.steps();
    karvona::test::start_watching();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        brakes = 0;
        brovik.plugin().api().progress(steps[i].dt, steps[i].t, &contexts[i], &torque, &steer, &brakes);
    }
    const long count = karvona::test::stop_watching().allocations;
    brovik.cleanup();
    EXPECT_EQ(count, 0);
    const brovik_test::Table trace(brovik.scratch() / "trace.txt");
    EXPECT_EQ(trace.rows(), steps.size()) << "every step wrote its row";
    EXPECT_GT(brovik_test::Table(brovik.scratch() / "report.txt").rows(), 1u) << "the race passed waypoints";
}

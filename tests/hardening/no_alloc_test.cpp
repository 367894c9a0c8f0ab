// Every controller's Progress runs without touching the heap once its race
// has started (drassel builds its route table at the first step of a race).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "heap_watch.h"
#include "karvona_test.h"
#include "scripted_race.h"

namespace {

using karvona::test::ScriptedRace;

// Splits the comma-separated list and drops empty names, so "a,,b" gives two. An empty list gives
// no tests, which gtest would report as a failure without the GTEST_ALLOW_UNINSTANTIATED macro
// below.
std::vector<std::string> controllers() {
    std::vector<std::string> names;
    std::stringstream in(KARVONA_CONTROLLER_LIST);
    std::string name;
    while (std::getline(in, name, ','))
        if (!name.empty()) names.push_back(name);
    return names;
}

class NoAllocation : public ::testing::TestWithParam<std::string> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NoAllocation);

TEST_P(NoAllocation, StepsAfterTheFirstDoNotAllocate) {
    if (!karvona::test::heap_watch_available()) GTEST_SKIP() << "allocator cannot be replaced here";
    karvona::test::TempDir dir;
    // Controllers that look for settings under XDG_CONFIG_HOME find this temporary folder, not the
    // user's own.
    karvona::test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    karvona::test::StdoutCapture quiet;  // printing controllers stay out of the test log
    // Must outlive the contexts, whose waypoint pointers lead into its storage.
    const ScriptedRace race(ScriptedRace::default_course(), 3000);
    std::vector<VEHICLE_CONTEXT> contexts;
    // Built before the watch starts, because growing this vector allocates.
    for (const auto& s : race.steps()) contexts.push_back(race.context(s));

    auto plugin = karvona::test::load_fresh(GetParam());
    plugin.api().init();
    plugin.api().reset();
    float torque = 0, steer = 0, brakes = 0;
    const auto& steps = race.steps();
    const std::size_t warm_up = 2;  // first step of the race, and one after it
    for (std::size_t i = 0; i < warm_up; ++i)
        plugin.api().progress(steps[i].dt, steps[i].t, &contexts[i], &torque, &steer, &brakes);

    // The hooks see the whole process, so the loop under watch does nothing but call progress.
    karvona::test::start_watching();
    for (std::size_t i = warm_up; i < steps.size(); ++i) {
        brakes = 0;
        plugin.api().progress(steps[i].dt, steps[i].t, &contexts[i], &torque, &steer, &brakes);
    }
    // The count is taken before cleanup, which may use the heap, and checked after the capture
    // ends, so that a failure message reaches the log.
    long count = karvona::test::stop_watching().allocations;
    plugin.api().cleanup();
    quiet.finish();
    EXPECT_EQ(count, 0) << GetParam() << " allocated during " << steps.size() - warm_up << " steps";
}

// Guards the test above: a count of zero there means something only if allocations made inside a
// loaded plug-in are really seen.
TEST(AllocationCheck, SeesAPlugInThatAllocates) {
    if (!karvona::test::heap_watch_available()) GTEST_SKIP() << "allocator cannot be replaced here";
    auto plugin = karvona::loader::Plugin::load(std::string(KARVONA_TEST_FIXTURE_DIR) + "/fixture_allocating.so");
    karvona::test::Course course({{10.0f, 0.0f, 0.0f}});
    VEHICLE_CONTEXT ctx = course.context(0.0f, 0.0f, 0.0f);
    karvona::test::start_watching();
    for (int i = 0; i < 5; ++i) karvona::test::step(plugin, 0.1f, 0.1f * i, ctx);
    // Five steps with one malloc each; the step helper must add none of its own.
    EXPECT_EQ(karvona::test::stop_watching().allocations, 5);
}

// The controller's name becomes part of the test name, so it may hold only letters, digits and
// underscores and must not be listed twice.
INSTANTIATE_TEST_SUITE_P(EveryController, NoAllocation, ::testing::ValuesIn(controllers()),
                         [](const auto& p) { return p.param; });

}  // namespace

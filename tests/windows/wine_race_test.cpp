// The Windows host races every DLL on the default track under Wine; the
// native host races the Linux plug-ins on the same track with the same car.
// The same controllers must finish (or fail to), in times within 1 %.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "race_runs.h"

namespace karvona::test {
namespace {

TEST(WineRace, EveryControllerRacesAsOnLinux) {
    const std::vector<std::string> names = controller_names();
    ASSERT_FALSE(names.empty());
    WineSession wine;

    // Every plug-in of its folder, one race each, on the default track.
    const RaceRun native =
        race_native({"--all", "--plugins", native_plugin_dir().string()}, wine.work_dir() / "native");
    const RaceRun windows = race_wine(
        wine, {"--all", "--plugins", WineSession::windows_path(windows_plugin(names.front()).parent_path())},
        wine.work_dir() / "wine");
    ASSERT_EQ(native.process.exit_code, 0) << native.process.out << native.process.err;
    ASSERT_EQ(windows.process.exit_code, 0) << windows.process.out << windows.process.err;

    std::printf("%-14s %-10s %10s   %-10s %10s %8s\n", "controller", "Linux", "time", "Wine", "time", "diff");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(native.cars.count(name), 1u) << "the native race has no car for " << name;
        ASSERT_EQ(windows.cars.count(name), 1u) << "the Wine race has no car for " << name << ".dll";
        const CarRun& n = native.cars.at(name);
        const CarRun& w = windows.cars.at(name);
        EXPECT_EQ(n.error, "");
        EXPECT_EQ(w.error, "");
        EXPECT_EQ(w.finished, n.finished) << "waypoints passed: Linux " << n.waypoints_passed << ", Wine "
                                          << w.waypoints_passed;
        double diff = 0.0;
        if (n.finished && w.finished) {
            diff = (w.race_time - n.race_time) / n.race_time;
            EXPECT_LE(std::fabs(diff), 0.01) << "Linux " << n.race_time << " s, Wine " << w.race_time << " s";
        }
        std::printf("%-14s %-10s %10.2f   %-10s %10.2f %+7.2f%%\n", name.c_str(), n.finished ? "finished" : "DNF",
                    n.race_time, w.finished ? "finished" : "DNF", w.race_time, 100.0 * diff);
    }
}

}  // namespace
}  // namespace karvona::test

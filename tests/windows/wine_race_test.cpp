// The Windows host races every DLL on the default track under Wine; the
// native host races the Linux plug-ins on the same track with the same car.
// The same controllers must finish (or fail to), in times within 1 %.
#include <gtest/gtest.h>

#include <algorithm>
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
    const RaceRun windows =
        race_wine(wine, {"--all", "--plugins", WineSession::windows_path(windows_plugin(names.front()).parent_path())},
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
        EXPECT_EQ(w.finished, n.finished)
            << "waypoints passed: Linux " << n.waypoints_passed << ", Wine " << w.waypoints_passed;
        double diff = 0.0;
        if (n.finished && w.finished) {
            diff = (w.race_time - n.race_time) / n.race_time;
            EXPECT_LE(std::fabs(diff), 0.01) << "Linux " << n.race_time << " s, Wine " << w.race_time << " s";
        }
        std::printf("%-14s %-10s %10.2f   %-10s %10.2f %+7.2f%%\n", name.c_str(), n.finished ? "finished" : "DNF",
                    n.race_time, w.finished ? "finished" : "DNF", w.race_time, 100.0 * diff);
    }
}

// Generated courses are the same files on Windows as on Linux (Windows
// writes its standard output with CR LF line ends, nothing else differs).
TEST(WineGenerator, SameCoursesAsOnLinux) {
    WineSession wine;
    for (const char* course : {"gen:1:1", "gen:42:1000", "gen:18446744073709551615:7"}) {
        SCOPED_TRACE(course);
        const ProcessResult native = run_process({native_host().string(), "--show-track", course});
        const ProcessResult windows = wine.run({WineSession::windows_path(windows_host()), "--show-track", course});
        ASSERT_EQ(native.exit_code, 0) << native.err;
        ASSERT_EQ(windows.exit_code, 0) << windows.err;
        std::string text = windows.out;
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        EXPECT_GT(native.out.size(), 1000u);
        EXPECT_EQ(text, native.out);
    }
}

}  // namespace
}  // namespace karvona::test

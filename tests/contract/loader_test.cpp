/*
 * Checks Plugin::load against small fixture libraries: the error text for files that cannot be
 * used, the lookup of exports, and whether loads of one file keep their state apart. load_error()
 * turns a PluginError into text to search. progress_once() makes one call and returns the torque,
 * which the fixture_counter tests read as the number of calls that instance has had.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "karvona_test.h"

namespace fs = std::filesystem;
using karvona::loader::Plugin;
using karvona::loader::PluginError;

namespace {

fs::path fixture(const std::string& name) {
#if defined(_WIN32)
    return fs::path(KARVONA_TEST_FIXTURE_DIR) / (name + ".dll");
#else
    return fs::path(KARVONA_TEST_FIXTURE_DIR) / (name + ".so");
#endif
}

float progress_once(const Plugin& plugin) {
    // nWpCount is 1, yet the array has the full minimum number of readable waypoints, because a
    // controller may read past the count up to that minimum.
    WAYPOINT points[KARVONA_MIN_READABLE_WAYPOINTS] = {};
    VEHICLE_CONTEXT ctx{};
    ctx.nWpCount = 1;
    ctx.waypoints = points;
    float torque = 0, steer = 0, brakes = 0;
    plugin.api().progress(0.1f, 0.1f, &ctx, &torque, &steer, &brakes);
    return torque;
}

std::string load_error(const fs::path& file) {
    try {
        Plugin::load(file);
    } catch (const PluginError& e) {
        return e.what();
    }
    // An empty string means the load succeeded, so the searches in the tests then fail. Exceptions
    // of other types are not caught here and fail the test through gtest.
    return "";
}

}  // namespace

TEST(Loader, MissingFileNamesTheFile) {
    std::string error = load_error("/nonexistent/dir/nothing.so");
    EXPECT_NE(error.find("/nonexistent/dir/nothing.so"), std::string::npos) << error;
    EXPECT_NE(error.find("no such file"), std::string::npos) << error;
}

TEST(Loader, FileThatIsNotALibraryNamesTheFile) {
    karvona::test::TempDir dir;
    fs::path bogus = dir.path() / "bogus.so";
    karvona::test::write_file(bogus, "not a shared library\n");
    std::string error = load_error(bogus);
    EXPECT_NE(error.find(bogus.string()), std::string::npos) << error;
    // The file exists, so the message must differ from the "no such file" of the test above.
    EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
}

TEST(Loader, LibraryWithoutProgressNamesTheMissingExport) {
    std::string error = load_error(fixture("fixture_not_controller"));
    EXPECT_NE(error.find("fixture_not_controller"), std::string::npos) << error;
    EXPECT_NE(error.find("missing export Progress"), std::string::npos) << error;
}

TEST(Loader, FindsUnderscoredNamesAndAcceptsNoDescription) {
    Plugin plugin = Plugin::load(fixture("fixture_underscored"));
    EXPECT_EQ(plugin.api().get_description, nullptr);
    EXPECT_EQ(plugin.description(), nullptr);
    // With no description to show, the name falls back to the file name without its extension.
    EXPECT_EQ(plugin.display_name(), "fixture_underscored");
    // torqueBalance starts at 0, so the 0.25 checked below can only come from the plug-in, which
    // must also hand back the same pointer.
    TUNING_PARAMETERS tuning{0.0f, 0.75f};
    EXPECT_EQ(plugin.api().get_tuning_parameters(&tuning), &tuning);
    EXPECT_FLOAT_EQ(tuning.torqueBalance, 0.25f);
    plugin.api().init();
    EXPECT_FLOAT_EQ(progress_once(plugin), 1.0f);
}

TEST(Loader, TwoLoadsOfOneFileKeepSeparateState) {
    Plugin first = Plugin::load(fixture("fixture_counter"));
    Plugin second = Plugin::load(fixture("fixture_counter"));
    EXPECT_FALSE(first.is_copy());
    // The first plug-in is still loaded, so the second load has to use a private copy of the file.
    EXPECT_TRUE(second.is_copy());
    EXPECT_EQ(progress_once(first), 1.0f);
    EXPECT_EQ(progress_once(first), 2.0f);
    // The calls are interleaved on purpose: with shared state this would return 3, and the next
    // call on the first plug-in 4.
    EXPECT_EQ(progress_once(second), 1.0f);
    EXPECT_EQ(progress_once(first), 3.0f);
    // The name comes out the same for a copy as for the original, whatever file was really loaded.
    EXPECT_EQ(second.display_name(), "counter");
}

TEST(Loader, FreshCopyStartsFromLoadedState) {
    Plugin kept = Plugin::load(fixture("fixture_counter"));
    progress_once(kept);
    Plugin fresh = Plugin::load(fixture("fixture_counter"), Plugin::Copy::Always);
    // The kept plug-in has already counted to 1, so shared state would give 2 here.
    EXPECT_EQ(progress_once(fresh), 1.0f);
    // Saved now, because after the assignment below fresh refers to a different copy.
    fs::path copy = fresh.loaded_file();
    // A file the controller wrote beside its copy goes with the copy's folder.
    std::FILE* beside = std::fopen((copy.parent_path() / "trace.txt").string().c_str(), "w");
    ASSERT_NE(beside, nullptr);
    std::fclose(beside);
    // The new copy is loaded before the assignment replaces the old one, so the assignment itself
    // must unload the old library and delete its folder.
    fresh = Plugin::load(fixture("fixture_counter"), Plugin::Copy::Always);
    EXPECT_FALSE(fs::exists(copy)) << "the private copy is removed when unloaded";
    EXPECT_FALSE(fs::exists(copy.parent_path())) << "and so is its folder, with what was written in it";
    EXPECT_EQ(progress_once(fresh), 1.0f);
}

TEST(Loader, ReloadAfterUnloadStartsFresh) {
    {
        // The inner scope unloads the plug-in after two calls; if its state survived, the next
        // load would return 3.
        Plugin plugin = Plugin::load(fixture("fixture_counter"));
        progress_once(plugin);
        progress_once(plugin);
    }
    Plugin again = Plugin::load(fixture("fixture_counter"));
    EXPECT_EQ(progress_once(again), 1.0f);
}

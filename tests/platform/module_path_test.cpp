/*
 * Checks that directory_of keeps a path up to and including its last slash, and that module_path
 * gives the absolute path of an existing regular file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "karvona/platform/module_path.h"

using karvona::platform::directory_of;

TEST(ModulePath, DirectoryIsCutAfterTheLastSeparator) {
    struct Case {
        const char* path;
        const char* directory;
    };
    // Only '/' separates here: the backslash path contains none, so its directory is empty, while
    // a path ending in '/' comes back whole.
    for (const Case& c : {Case{"/opt/karvona/plugins/brovik.so", "/opt/karvona/plugins/"}, Case{"/brovik.so", "/"},
                          Case{"brovik.so", ""}, Case{"", ""}, Case{"/opt/karvona/", "/opt/karvona/"},
                          Case{"C:\\Karvona\\brovik.dll", ""}}) {
        EXPECT_EQ(directory_of(c.path), c.directory) << c.path;
    }
}

TEST(ModulePath, NamesAnExistingAbsoluteFile) {
    // Linked into this test program, the platform layer names the program itself.
    const std::filesystem::path path = karvona::platform::module_path();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(path.is_absolute()) << path;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
}

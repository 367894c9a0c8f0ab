/*
 * Checks TextFile against real files: buffered writing, the error text left by a failed call, and
 * exclusive writing. Each test makes its own files and reads results back through a separate path,
 * so what reached the disk is compared, not what the object believes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "karvona/platform/text_file.h"
#include "karvona_test.h"

namespace fs = std::filesystem;
using karvona::platform::TextFile;
using karvona::test::read_file;
using karvona::test::TempDir;
using karvona::test::write_file;

TEST(TextFile, CreatesTruncatesWritesAndCloses) {
    TempDir dir;
    const fs::path path = dir.path() / "trace.txt";
    write_file(path, "an older and much longer content that must go\n");
    TextFile file;
    ASSERT_TRUE(file.create(path.c_str())) << file.error_description();
    EXPECT_TRUE(file.is_open());
    EXPECT_TRUE(file.write("header\n"));
    // More than the internal buffer holds, in one write and in many.
    const std::string big(20000, 'x');
    EXPECT_TRUE(file.write(big.data(), big.size()));
    for (int i = 0; i < 3000; ++i) EXPECT_TRUE(file.write("row\n", 4));
    ASSERT_TRUE(file.close()) << file.error_description();
    EXPECT_FALSE(file.is_open());

    // 7 + 20000 + 3000 x 4 = 32007 bytes; comparing them all shows a piece lost, repeated or
    // reordered where the buffer was emptied.
    std::string expected = "header\n" + big;
    for (int i = 0; i < 3000; ++i) expected += "row\n";
    EXPECT_EQ(read_file(path), expected);
}

TEST(TextFile, FailuresCarryThePlatformsDescription) {
    TempDir dir;
    TextFile file;
    EXPECT_FALSE(file.create((dir.path() / "missing" / "trace.txt").c_str()));
    EXPECT_EQ(file.error_description(), "No such file or directory");
    // This object never opened a file, and the new failure must replace the description left by
    // the failed create.
    EXPECT_FALSE(file.write("row\n"));
    EXPECT_EQ(file.error_description(), "The file is not open");

    fs::create_directory(dir.path() / "a-directory");
    EXPECT_FALSE(file.create((dir.path() / "a-directory").c_str()));
    EXPECT_EQ(file.error_description(), "Is a directory");
}

TEST(TextFile, WriteThatCannotReachTheDiskFailsAtFlush) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TextFile file;
    ASSERT_TRUE(file.create("/dev/full")) << file.error_description();
    // Nine bytes fit in the buffer, so the write succeeds and the device's error appears only at
    // the flush.
    EXPECT_TRUE(file.write("buffered\n"));
    EXPECT_FALSE(file.flush());
    EXPECT_EQ(file.error_description(), "No space left on device");
    EXPECT_TRUE(file.close());  // nothing left to write
}

TEST(TextFile, OtherWritersAreDeniedWhileOpen) {
    TempDir dir;
    const fs::path path = dir.path() / "trace.txt";
    TextFile first;
    ASSERT_TRUE(first.create(path.c_str()));
    ASSERT_TRUE(first.write("first writer\n"));
    // Puts the text on disk while the file stays open; otherwise the read below could not tell a
    // truncated file from an unflushed one.
    ASSERT_TRUE(first.flush());

    TextFile second;
    EXPECT_FALSE(second.create(path.c_str()));
    EXPECT_EQ(second.error_description(), "The file is being written by another program");
    EXPECT_EQ(read_file(path), "first writer\n");  // not truncated by the refused writer

    // Closing ends the exclusion, and the object refused earlier can be used again.
    ASSERT_TRUE(first.close());
    EXPECT_TRUE(second.create(path.c_str())) << second.error_description();
}

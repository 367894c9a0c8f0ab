// The INI settings store: where it lives, how values read, and how a
// write-back keeps the user's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "karvona/platform/settings_store.h"
#include "karvona_test.h"

namespace fs = std::filesystem;
using karvona::platform::SettingsStore;
using karvona::test::read_file;
using karvona::test::ScopedEnv;
using karvona::test::TempDir;
using karvona::test::write_file;

namespace {

// Drives a SettingsStore against a real brovik.ini inside a temporary directory and judges it by
// the bytes, inode, mode and messages that result. The fixture points XDG_CONFIG_HOME at that
// directory, so a store built later in the test resolves its path there and not in the user's own
// configuration. A typical test puts a file in place, constructs a store, reads or changes values,
// calls save() and compares the file with the exact text expected. Changes stay in memory until
// save(), so the order of construction, outside edits and save() is part of what is tested. Where
// messages matter, the capture of standard error starts before the store is constructed.
class SettingsStoreTest : public testing::Test {
protected:
    SettingsStoreTest() : xdg_("XDG_CONFIG_HOME", config_.path().c_str()) {}

    fs::path file() const { return config_.path() / "Tindrel" / "brovik.ini"; }
    void store_text(const std::string& text) {
        // The temporary directory starts without a Tindrel folder, and a file cannot be written
        // into a missing one. Repeated calls are fine, since an existing directory is no error.
        fs::create_directories(file().parent_path());
        write_file(file(), text);
    }
    // Every file in the settings directory: a write-back leaves no temporary behind.
    std::vector<std::string> directory_listing() const {
        // Iteration order is unspecified, so callers compare with a list of one name; a longer
        // expected list would need sorting first. A missing directory makes the iterator throw.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(file().parent_path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Must be declared before xdg_: members are initialised in declaration order, and xdg_ takes
    // its value from config_.path().
    TempDir config_;
    ScopedEnv xdg_;
};

}  // namespace

TEST_F(SettingsStoreTest, LivesUnderXdgConfigHomeElseHomeConfig) {
    EXPECT_EQ(SettingsStore("Tindrel", "brovik").location(), file().string());

    TempDir home;
    ScopedEnv home_env("HOME", home.path().c_str());
    // Unset, empty and relative values must all fall back to HOME/.config. The cast gives the list
    // one element type; a bare nullptr beside string literals would not deduce.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        ScopedEnv unset("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(SettingsStore("Tindrel", "brovik").location(),
                  (home.path() / ".config" / "Tindrel" / "brovik.ini").string())
            << (xdg != nullptr ? xdg : "(unset)");
    }
}

TEST_F(SettingsStoreTest, FirstWriteCreatesThePrivateDirectoryAndTheFile) {
    SettingsStore store("Tindrel", "brovik");
    // With no file yet, reads return the caller's default, and a null text default comes back as
    // an empty string.
    EXPECT_EQ(store.read_integer("Log", "LogLevel", 7), 7u);
    EXPECT_EQ(store.read_text("Log", "Report", nullptr), "");
    EXPECT_EQ(store.read_text("Balance", "Torque", "0.3334"), "0.3334");
    EXPECT_TRUE(store.write_integer("Log", "LogLevel", 0));
    EXPECT_TRUE(store.write_text("Balance", "Torque", "0.3334"));
    EXPECT_TRUE(store.write_integer("Log", "Other", 4294967295u));
    EXPECT_TRUE(store.delete_value("Log", "Report"));  // absent: harmless
    EXPECT_FALSE(fs::exists(file())) << "nothing is written before save()";
    ASSERT_TRUE(store.save());

    // Sections appear in the order they were first written, with an empty line between them. Other
    // was written after Balance's Torque but still joins the existing [Log] section.
    EXPECT_EQ(read_file(file()), "[Log]\nLogLevel=0\nOther=4294967295\n\n[Balance]\nTorque=0.3334\n");
    struct stat info {};
    ASSERT_EQ(stat(file().parent_path().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: access for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"brovik.ini"});
}

TEST_F(SettingsStoreTest, IntegersReadAsTheStored32BitPattern) {
    store_text(
        "[Slow]\nplain=35\nspaced =  40  \nnegative=-10\nlargest=4294967295\nlowest=-2147483648\n"
        "too_large=4294967296\ntoo_low=-2147483649\nword=forty\ntrailing=12x\nempty=\nsign_only=-\n");
    SettingsStore store("Tindrel", "brovik");
    struct Case {
        const char* key;
        std::uint32_t expected;
    };
    // Accepted numbers run from -2147483648 to 4294967295, and negative ones wrap modulo 2^32: -10
    // reads as 4294967296 - 10 = 4294967286. Whatever is out of range or not wholly a number gives
    // the default, 99, which is none of the stored values and so cannot be mistaken for one.
    for (const Case& c :
         {Case{"plain", 35}, Case{"spaced", 40}, Case{"negative", 4294967286u}, Case{"largest", 4294967295u},
          Case{"lowest", 2147483648u}, Case{"too_large", 99}, Case{"too_low", 99}, Case{"word", 99},
          Case{"trailing", 99}, Case{"empty", 99}, Case{"sign_only", 99}, Case{"missing", 99}}) {
        EXPECT_EQ(store.read_integer("Slow", c.key, 99), c.expected) << c.key;
    }
    // Names compare as the registry's do, without regard to case.
    EXPECT_EQ(store.read_integer("SLOW", "Plain", 99), 35u);
}

TEST_F(SettingsStoreTest, WriteBackKeepsEveryOtherLineOfTheUsersFile) {
    // Mixes the things a rewrite could lose: CRLF line ends, spacing around the equals sign, a
    // leading zero, inline and whole-line comments, an unknown key, a colon as separator and a
    // last line without an end.
    const std::string original =
        "; brovik tuning, edited by hand\r\n"
        "[Volant]\r\n"
        "AzDivide = 040   ; same as the default\r\n"
        "AzStep1 = 31 ; sharper\r\n"
        "Unknown=kept\r\n"
        "\r\n"
        "# trailing comment of Volant\r\n"
        "[Mine]\r\n"
        "colour: red\r\n"
        "[Log]\r\n"
        "Report=\r\n"
        "LogLevel=1";  // last line without a line end
    store_text(original);
    SettingsStore store("Tindrel", "brovik");
    EXPECT_EQ(store.read_text("Mine", "colour", nullptr), "red");
    EXPECT_EQ(store.read_integer("Volant", "AzStep1", 30), 31u);

    EXPECT_TRUE(store.write_integer("Volant", "AzDivide", 40));  // same number: the line stays as written
    EXPECT_TRUE(store.write_integer("Volant", "AzStep1", 29));   // rewritten in place, comment kept
    EXPECT_TRUE(store.write_integer("Volant", "AzStep2", 15));   // added after the section's last value
    EXPECT_TRUE(store.delete_value("Log", "Report"));
    EXPECT_TRUE(store.write_integer("Log", "Extra", 2));  // the section's last line had no line end
    EXPECT_TRUE(store.write_text("Slow", "Name", "new section"));
    ASSERT_TRUE(store.save());

    // Only the digits of AzStep1 change; its spacing and comment stay. AzStep2 lands after
    // Unknown=kept, ahead of the empty line and the trailing comment. New lines take the file's
    // CRLF, and LogLevel=1 gains one first, otherwise Extra=2 would be glued to it.
    EXPECT_EQ(read_file(file()),
              "; brovik tuning, edited by hand\r\n"
              "[Volant]\r\n"
              "AzDivide = 040   ; same as the default\r\n"
              "AzStep1 = 29 ; sharper\r\n"
              "Unknown=kept\r\n"
              "AzStep2=15\r\n"
              "\r\n"
              "# trailing comment of Volant\r\n"
              "[Mine]\r\n"
              "colour: red\r\n"
              "[Log]\r\n"
              "LogLevel=1\r\n"
              "Extra=2\r\n"
              "\r\n"
              "[Slow]\r\n"
              "Name=new section\r\n");
}

TEST_F(SettingsStoreTest, NothingChangedLeavesTheFileAlone) {
    store_text("[Log]\nLogLevel = 0 ; quiet\n");
    const auto before = fs::last_write_time(file());
    struct stat old_info {};
    // The two checks complement each other: a new inode betrays a file swapped for a fresh one, a
    // new modification time betrays a rewrite in place.
    ASSERT_EQ(stat(file().c_str(), &old_info), 0);
    SettingsStore store("Tindrel", "brovik");
    EXPECT_TRUE(store.write_integer("Log", "LogLevel", 0));
    // Deleting an absent key must not count as a change, or save() would have something to write.
    EXPECT_TRUE(store.delete_value("Log", "Report"));
    ASSERT_TRUE(store.save());
    struct stat new_info {};
    ASSERT_EQ(stat(file().c_str(), &new_info), 0);
    EXPECT_EQ(new_info.st_ino, old_info.st_ino) << "the file was replaced";
    EXPECT_EQ(fs::last_write_time(file()), before);
}

TEST_F(SettingsStoreTest, ReplacementKeepsModeAndSymlink) {
    // The target lies outside the settings directory, so the listing at the end shows the link
    // alone. The new text has to arrive here while the link stays a link.
    const fs::path real = config_.path() / "elsewhere.ini";
    write_file(real, "[Log]\nLogLevel=2\n");
    // Mode 0640 differs from both a private 0600 and the 0644 common for new files, so a
    // replacement that forgot to copy the mode would show.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directories(file().parent_path());
    fs::create_symlink(real, file());

    SettingsStore store("Tindrel", "brovik");
    EXPECT_EQ(store.read_integer("Log", "LogLevel", 0), 2u);
    EXPECT_TRUE(store.write_integer("Volant", "AzDivide", 40));
    ASSERT_TRUE(store.save());

    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(read_file(real), "[Log]\nLogLevel=2\n\n[Volant]\nAzDivide=40\n");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"brovik.ini"});
}

TEST_F(SettingsStoreTest, UnparsableOrUnreadableFileGivesDefaultsAndIsNeverWritten) {
    struct Case {
        const char* what;
        std::string text;
    };
    // The explicit length, 6 + 11 + 1 + 5 = 23 bytes, carries the text past the NUL; built from
    // the pointer alone, the string would end there.
    const std::string with_nul("[Log]\nLogLevel=2\n\0junk\n", 23);
    // Each text holds a well-formed LogLevel=2, yet the read below expects the default 0: one bad
    // line rejects the whole file, not just itself.
    for (const Case& c : {Case{"line without a value", "[Log]\nLogLevel=2\nthis is no setting\n"},
                          Case{"unclosed section", "[Log\nLogLevel=2\n"}, Case{"NUL byte", with_nul}}) {
        SCOPED_TRACE(c.what);
        store_text(c.text);
        karvona::test::StderrCapture errors;
        SettingsStore store("Tindrel", "brovik");
        EXPECT_EQ(store.read_integer("Log", "LogLevel", 0), 0u);
        EXPECT_FALSE(store.write_integer("Volant", "AzDivide", 40));
        EXPECT_FALSE(store.delete_value("Log", "LogLevel"));
        EXPECT_FALSE(store.save());
        EXPECT_NE(errors.finish().find(file().string() + ":"), std::string::npos);
        EXPECT_EQ(read_file(file()), c.text);
    }

    // A settings "file" that cannot be read at all.
    fs::remove(file());
    // A directory fails to read as a file even for root, whom permission bits would not stop, so
    // this case needs no skip.
    fs::create_directory(file());
    karvona::test::StderrCapture errors;
    SettingsStore store("Tindrel", "brovik");
    EXPECT_EQ(store.read_integer("Log", "LogLevel", 3), 3u);
    EXPECT_FALSE(store.write_integer("Log", "LogLevel", 3));
    EXPECT_FALSE(store.save());
    EXPECT_NE(errors.finish().find("cannot read"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(SettingsStoreTest, FileEditedSinceItWasReadIsNotOverwritten) {
    store_text("[Log]\nLogLevel=1\n");
    SettingsStore store("Tindrel", "brovik");
    // The edit below must come after this call, by which time the store has taken in the old text.
    EXPECT_TRUE(store.write_integer("Volant", "AzDivide", 40));
    // The edit has the same length as the old text, so comparing sizes alone would miss it. The
    // pending AzDivide is dropped, not merged into the new text.
    write_file(file(), "[Log]\nLogLevel=2\n");  // the user saves an edit meanwhile
    EXPECT_FALSE(store.save());
    EXPECT_EQ(read_file(file()), "[Log]\nLogLevel=2\n");
}

TEST_F(SettingsStoreTest, TextsReadBackExactlyOrAreRefused) {
    const std::string long_path = "/data/" + std::string(400, 'p') + "/KarvWp.txt";
    // A semicolon starts a comment only after a blank: the one in a;b.txt belongs to the value,
    // the one after the space ends it.
    store_text("[Log]\nReport=" + long_path + "\nTraces=/tmp/a;b.txt ; inline comment\n");
    SettingsStore store("Tindrel", "brovik");
    EXPECT_EQ(store.read_text("Log", "Report", nullptr), long_path);  // lines of any length
    EXPECT_EQ(store.read_text("Log", "Traces", nullptr), "/tmp/a;b.txt");

    // None of these would read back as given: a newline splits the line, outer blanks are trimmed,
    // and a blank followed by a semicolon cuts the value. Refusing them leaves the store usable,
    // as the later save() shows.
    for (const char* refused : {"two\nlines", " leading blank", "trailing blank ", "value ;comment"})
        EXPECT_FALSE(store.write_text("Log", "Name", refused)) << refused;
    // The key would end at its first equals sign, so the line would read back as key "bad" with
    // the value "key=1".
    EXPECT_FALSE(store.write_integer("Log", "bad=key", 1));
    EXPECT_TRUE(store.write_text("Log", "Name", "C:\\Karvona\\a;b=c.txt"));
    ASSERT_TRUE(store.save());

    // A second store takes its values from the disk, which proves the round trip through the file
    // and not just through memory.
    SettingsStore again("Tindrel", "brovik");
    EXPECT_EQ(again.read_text("Log", "Name", nullptr), "C:\\Karvona\\a;b=c.txt");
    EXPECT_EQ(again.read_text("Log", "Report", nullptr), long_path);
}

TEST_F(SettingsStoreTest, DeleteRemovesEveryLineOfTheKey) {
    store_text("[Log]\nReport=a\n[Volant]\nReport=other section\n[Log]\nreport=b\nLogLevel=1\n");
    SettingsStore store("Tindrel", "brovik");
    EXPECT_EQ(store.read_text("Log", "Report", nullptr), "b");  // the last one counts
    // Both lines must go, the lower-case one included; removing only the "b" that counts would
    // bring "a" back. The Report of [Volant] stays, and so does the emptied first [Log] header.
    EXPECT_TRUE(store.delete_value("Log", "Report"));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read_file(file()), "[Log]\n[Volant]\nReport=other section\n[Log]\nLogLevel=1\n");
}

// Files in place of brovik.ini that must not be read, or not be replaced:
// each gets one message, reads as the defaults (or as written, when only the
// write-back is refused), and is left exactly as it was.
TEST_F(SettingsStoreTest, HostileFilesAreNeverReadBlindlyNorReplaced) {
    fs::create_directories(file().parent_path());
    const std::string users_text = "; mine\n[Volant]\nAzDivide = 35 ; sharper\n";
    struct Case {
        const char* what;
        std::function<void()> make;  // puts the hostile file in place
        bool readable;               // the user's values are read
        const char* message;
    };
    const fs::path elsewhere = config_.path() / "elsewhere.ini";
    // A plain open of a FIFO waits for a writer and /dev/zero has no end, so reading either one
    // blindly would hang the test or fill memory.
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(mkfifo(file().c_str(), 0600), 0); }, false, "cannot read the settings"},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); }, false, "cannot read the settings"},
        {"larger than 16 MiB",
         [&] {
             write_file(file(), users_text);
             // 16 << 20 is 16777216, so this is one byte over the limit. The added bytes are NULs,
             // but the message expected is the one for an unreadable file, not for a bad line.
             fs::resize_file(file(), (std::uintmax_t{16} << 20) + 1);  // sparse
         },
         false, "cannot read the settings"},
        {"read-only file",
         [&] {
             write_file(file(), users_text);
             // Renaming a new file over an old one needs only a writable folder, so the store has
             // to respect the file's own mode. The case also runs as root, whom the mode would not
             // stop.
             fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read);
         },
         true, "the file is read-only; the settings are used but not written back"},
        {"read-only target of a link",
         [&] {
             write_file(elsewhere, users_text);
             fs::permissions(elsewhere, fs::perms::owner_read);
             fs::create_symlink(elsewhere, file());
         },
         true, "the file is read-only; the settings are used but not written back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        struct stat before {};
        // lstat describes the entry itself, so for links it is the link's inode that must survive,
        // not that of its target.
        ASSERT_EQ(lstat(file().c_str(), &before), 0);
        karvona::test::StderrCapture errors;
        SettingsStore store("Tindrel", "brovik");
        EXPECT_EQ(store.read_integer("Volant", "AzDivide", 40), c.readable ? 35u : 40u);
        // The result is not checked: other tests show it true for a readable file that may not be
        // replaced and false for an unreadable one.
        store.write_integer("Volant", "AzStep1", 30);
        EXPECT_FALSE(store.save());
        // The second attempt must fail silently; the newline count below allows one message for
        // the read and both saves together.
        EXPECT_FALSE(store.save());
        const std::string said = errors.finish();
        EXPECT_EQ(karvona::test::count_of(said, "\n"), 1) << said;
        EXPECT_NE(said.find(file().string() + ": " + c.message), std::string::npos) << said;
        struct stat after {};
        ASSERT_EQ(lstat(file().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Reading back the other files would block on the FIFO or run endlessly on /dev/zero.
        if (c.readable) {
            EXPECT_EQ(read_file(file()), users_text);
        }
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"brovik.ini"}) << "a temporary file was left";
        fs::remove(file());
        // Clears the way for the next case; removing a file that is not there is no error.
        fs::remove(elsewhere);
    }
}

// brovik.ini a link to a file of another user: the settings are read, the
// file is not replaced (a replacement would belong to this user and take the
// other user's file from them). Ownership needs root to set up.
// A folder that takes no new file: the settings are used, not written back,
// and that is said once (root writes in any folder: nothing to see there).
TEST_F(SettingsStoreTest, AReadOnlyFolderIsSaidOnce) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write in a read-only folder";
    store_text("[Volant]\nAzDivide = 35\n");
    // Read and execute let the store find and open the file, while creating an entry beside it
    // fails.
    fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    karvona::test::StderrCapture errors;
    SettingsStore store("Tindrel", "brovik");
    EXPECT_EQ(store.read_integer("Volant", "AzDivide", 40), 35u);
    store.write_integer("Volant", "AzStep1", 30);
    EXPECT_FALSE(store.save());
    EXPECT_FALSE(store.save());
    const std::string said = errors.finish();
    // Gives the folder its write permission back, without which its contents could not be deleted
    // when the test ends.
    fs::permissions(file().parent_path(), fs::perms::owner_all);
    EXPECT_EQ(karvona::test::count_of(said, "\n"), 1) << said;
    EXPECT_NE(said.find(file().string() + ": cannot write the settings back (Permission denied)"), std::string::npos)
        << said;
    EXPECT_EQ(read_file(file()), "[Volant]\nAzDivide = 35\n");
}

TEST_F(SettingsStoreTest, AnotherUsersFileIsReadButNeverReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const uid_t other = 65534;  // nobody
    const std::string users_text = "[Volant]\nAzDivide=35\n; their comment\n";
    const fs::path theirs = config_.path() / "theirs.ini";
    write_file(theirs, users_text);
    ASSERT_EQ(chown(theirs.c_str(), other, other), 0);
    fs::permissions(theirs, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(file().parent_path());
    fs::create_symlink(theirs, file());

    karvona::test::StderrCapture errors;
    SettingsStore store("Tindrel", "brovik");
    EXPECT_EQ(store.read_integer("Volant", "AzDivide", 40), 35u);
    // Succeeds because it changes only the values in memory; the owner matters first at save().
    EXPECT_TRUE(store.write_integer("Volant", "AzStep1", 30));
    EXPECT_FALSE(store.save());
    EXPECT_NE(errors.finish().find(file().string() +
                                   ": the file belongs to another user; the settings are used but not written back"),
              std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(theirs.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, other);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(theirs), users_text);
    EXPECT_TRUE(fs::is_symlink(file()));
}

// A 2 MB line is a line like any other: read whole when it is a value,
// reported at its own line number when it is not a setting.
TEST_F(SettingsStoreTest, LongLinesAreReadWholeAndCountedRight) {
    const std::string long_value(2'000'000, 'v');
    store_text("[Log]\n; a comment\nReport=" + long_value + "\nLogLevel=2\n");
    {
        // The scope ends this store before the file is overwritten with the broken text, which a
        // fresh store then reads.
        SettingsStore store("Tindrel", "brovik");
        EXPECT_EQ(store.read_text("Log", "Report", nullptr), long_value);
        EXPECT_EQ(store.read_integer("Log", "LogLevel", 0), 2u);
        EXPECT_TRUE(store.write_integer("Log", "Extra", 1));
        ASSERT_TRUE(store.save());
        EXPECT_EQ(read_file(file()), "[Log]\n; a comment\nReport=" + long_value + "\nLogLevel=2\nExtra=1\n");
    }
    const std::string broken = "[Log]\nLogLevel=2\n" + std::string(2'000'000, 'x') + "\nAzDivide=3\nnot a setting\n";
    store_text(broken);
    karvona::test::StderrCapture errors;
    SettingsStore store("Tindrel", "brovik");
    EXPECT_EQ(store.read_integer("Log", "LogLevel", 0), 0u);
    EXPECT_NE(errors.finish().find(file().string() + ":3: not a valid settings line"), std::string::npos);
    EXPECT_FALSE(store.save());
    EXPECT_EQ(read_file(file()), broken);
}

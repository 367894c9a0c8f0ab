// brovik's settings and lifecycle, through the loader, each test with its own
// settings directory and its own copy of the library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "brovik_fixture.h"

using brovik_test::Brovik;
using karvona::test::Course;
namespace fs = std::filesystem;

namespace {

// The exact text a first Init writes, compared whole by the first-run test, so section order, key
// order and blank lines all count. Report and Traces are absent because their paths have no stored
// default.
const char* const kDefaults =
    "[Log]\nLogLevel=0\n\n"
    "[Balance]\nTorque=0.3334\nBrakes=0.5\n\n"
    "[Volant]\nAzDivide=40\nAzDistAnt=20\nAzAntDiv=4\nHuSpdMax=10\nAzStep1=30\nAzS1Sp=15\nAzS1MoLw=5\n"
    "AzS1MoHg=25\nAzStep2=15\nAzS2Sp=20\nAzS2MoLw=5\nAzS2MoHg=50\n\n"
    "[Slow]\nAzMax=15\nDgAzMax=60\nDgLnMin=25\nDgLnMax=50\nDgSpMin=15\nDgSpMax=35\nLnDangerMax=10\n";

// Two steps toward a waypoint 50 units ahead of the car at `bearing` degrees
// off its heading, the second at `speed`; the commands of the second. With no
// earlier leg and the waypoint beyond 9 units, no anticipation applies.
karvona::test::Commands drive_at(const Brovik& brovik, double bearing, double speed) {
    // A lone waypoint due +x of the car puts the line of sight at 0 degrees, so the bearing is
    // simply the negated heading: a heading of -10 gives a bearing of 10, and with the default
    // divisor a steer of 10 / 40 = 0.25.
    Course course({{500.0f, 500.0f, 0.0f}});
    const float heading = static_cast<float>(-bearing);
    // The first step only sets the position the speed is measured from: `speed` units back and one
    // second earlier. After an Init or reset it is also the blocked start, so its commands say
    // nothing about steering and are dropped.
    brovik.step(1.0f, 1.0f, course.context(450.0f - static_cast<float>(speed), 500.0f, heading));
    return brovik.step(1.0f, 2.0f, course.context(450.0f, 500.0f, heading));
}

// Files the controller left beside its library.
std::vector<std::string> text_files_in(const fs::path& dir) {
    std::vector<std::string> names;
    // Only .txt names are collected, so the library and the settings file beside it never count as
    // output.
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".txt") names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order; sorting lets the callers compare against lists
    // written in alphabetical order.
    std::sort(names.begin(), names.end());
    return names;
}

// Three short steps, enough for a controller that logs to create its files. The commands are
// ignored, since the callers look only at what is left on disk.
void short_race(const Brovik& brovik) {
    Course course({{100.0f, 40.0f, 0.0f}, {200.0f, 50.0f, 0.0f}, {300.0f, 70.0f, 0.0f}});
    brovik.step(0.1f, 0.1f, course.context(40.0f, 30.0f, 10.0f));
    brovik.step(0.1f, 0.2f, course.context(42.0f, 30.5f, 10.0f));
    brovik.step(0.1f, 0.3f, course.context(44.0f, 31.0f, 10.0f));
}

}  // namespace

TEST(BrovikSettings, FirstRunWritesEveryDefaultAndNoPathKeys) {
    Brovik brovik;
    // The defaults must come from a missing file, so its absence is checked before Init creates
    // it.
    ASSERT_FALSE(fs::exists(brovik.settings_file()));
    brovik.init();
    EXPECT_EQ(brovik.settings_text(), kDefaults);
    // Race, reset and cleanup all run before the directory is listed, so a log file created by any
    // of them would be found.
    short_race(brovik);
    brovik.reset();
    brovik.cleanup();
    EXPECT_EQ(text_files_in(brovik.module_dir()), std::vector<std::string>{}) << "LogLevel 0 writes no file";
}

TEST(BrovikSettings, StoredDefaultIsRewrittenOtherValuesKept) {
    struct Case {
        const char* stored;  // the AzDivide line as the user wrote it
        const char* after;   // the line after Init
        double divisor;      // what the steering divides by
    };
    // Readable values keep their line as typed, spacing and comment included, and set the divisor:
    // 35 gives 10 / 35 = 0.2857 at a bearing of 10. Zero and a word both end as 40 in the file and
    // in the steering.
    for (const Case& c :
         {Case{"AzDivide=40", "AzDivide=40", 40}, Case{"AzDivide = 40 ; default", "AzDivide = 40 ; default", 40},
          Case{"AzDivide=35", "AzDivide=35", 35},
          // A zero divisor counts as unreadable: the default applies and is written back.
          Case{"AzDivide=0", "AzDivide=40", 40}, Case{"AzDivide=forty", "AzDivide=40", 40}}) {
        SCOPED_TRACE(c.stored);
        Brovik brovik(std::string("[Volant]\n") + c.stored + "\n");
        brovik.init();
        const std::string text = brovik.settings_text();
        // rfind from position 0 can match only at the start, so this is a prefix test. It also
        // shows that the first missing key is added directly below the user's line.
        EXPECT_EQ(text.rfind(std::string("[Volant]\n") + c.after + "\nAzDistAnt=20\n", 0), 0u) << text;
        EXPECT_FLOAT_EQ(drive_at(brovik, 10.0, 5.0).steer, static_cast<float>(10.0 / c.divisor));
        brovik.cleanup();
    }
}

TEST(BrovikSettings, ZeroDivisorsFallBackToTheirDefaults) {
    // With LnDangerMax at 10 the danger level is divided by 20, so -10 brings that divisor to
    // zero, while the -5 used below leaves 5. Being negative is therefore not what causes the
    // fallback.
    Brovik brovik("[Volant]\nAzDistAnt=0\nAzAntDiv=0\n[Slow]\nDgAzMax=0\nDgLnMin=0\nLnDangerMax=-10\n");
    brovik.init();
    const std::string text = brovik.settings_text();
    for (const char* line : {"AzDistAnt=20\n", "AzAntDiv=4\n", "DgAzMax=60\n", "DgLnMin=25\n", "LnDangerMax=10\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    // Another value of LnDangerMax that is negative, but no divisor of zero, is kept.
    brovik.cleanup();
    // Storing new text has an effect only after the cleanup above: an Init that finds a live
    // controller keeps it and does not read the file again.
    brovik.store_settings("[Slow]\nLnDangerMax=-5\n");
    brovik.init();
    EXPECT_NE(brovik.settings_text().find("LnDangerMax=-5\n"), std::string::npos);
}

TEST(BrovikSettings, EmptyReportIsDeletedAndTheModuleDirectoryDefaultUsed) {
    Brovik brovik("[Log]\nLogLevel=1\nReport=\n");
    brovik.init();
    const std::string text = brovik.settings_text();
    EXPECT_EQ(text.find("Report"), std::string::npos) << text;
    // The prefix runs from LogLevel straight to the next section, so the deleted key leaves no
    // empty line or remnant behind.
    EXPECT_EQ(text.rfind("[Log]\nLogLevel=1\n\n[Balance]\n", 0), 0u) << text;
    short_race(brovik);
    brovik.cleanup();
    EXPECT_EQ(text_files_in(brovik.module_dir()), std::vector<std::string>{"KarvWp.txt"});
}

TEST(BrovikSettings, LogLevelChoosesTheFiles) {
    struct Case {
        int log_level;
        std::vector<std::string> files;
        bool traces_key_kept;  // Traces is read (and its empty value deleted) only from LogLevel 2 on
    };
    for (const Case& c :
         {Case{0, {}, true}, Case{1, {"KarvWp.txt"}, true}, Case{2, {"KarvTraces.txt", "KarvWp.txt"}, false},
          Case{3, {"KarvTraces.txt", "KarvWp.txt"}, false}}) {
        SCOPED_TRACE(c.log_level);
        Brovik brovik("[Log]\nLogLevel=" + std::to_string(c.log_level) + "\nTraces=\n");
        brovik.init();
        // Compares presence with expectation, so one line covers both outcomes: at levels 0 and 1
        // the empty key is never read and stays, from 2 on it is gone.
        EXPECT_EQ(brovik.settings_text().find("Traces=\n") != std::string::npos, c.traces_key_kept);
        short_race(brovik);
        brovik.cleanup();
        EXPECT_EQ(text_files_in(brovik.module_dir()), c.files);
    }
}

TEST(BrovikSettings, TuningPairBeforeInitBetweenAndAfterCleanup) {
    Brovik brovik("[Balance]\nTorque=0.25\nBrakes=0.75\n");
    // Without a controller the pair is one third and two thirds, whatever the settings file says.
    TUNING_PARAMETERS pair = brovik.tuning();
    EXPECT_EQ(pair.torqueBalance, 1.0f / 3.0f);
    EXPECT_EQ(pair.brakeBalance, 2.0f / 3.0f);
    // Widening a float to double is exact, so these literals pin the single-precision values to
    // the last bit.
    EXPECT_EQ(double(pair.torqueBalance), 0.3333333432674408);
    EXPECT_EQ(double(pair.brakeBalance), 0.6666666865348816);

    brovik.init();
    pair = brovik.tuning();
    EXPECT_EQ(pair.torqueBalance, 0.25f);
    EXPECT_EQ(pair.brakeBalance, 0.75f);

    brovik.cleanup();
    pair = brovik.tuning();
    EXPECT_EQ(pair.torqueBalance, 1.0f / 3.0f);
    EXPECT_EQ(pair.brakeBalance, 2.0f / 3.0f);

    // With the file gone, Init falls back to the default 0.3334, which differs from the 1/3
    // reported without a controller. The two sources can therefore be told apart.
    fs::remove(brovik.settings_file());
    brovik.init();
    pair = brovik.tuning();
    EXPECT_EQ(pair.torqueBalance, 0.3334f);
    EXPECT_EQ(pair.brakeBalance, 0.5f);
    brovik.cleanup();
}

TEST(BrovikSettings, BalanceTextsParseAsDecimalNumbers) {
    struct Case {
        const char* stored;
        float value;
    };
    Brovik brovik;
    // The longest decimal prefix counts and the rest is ignored: "+.5e0x" stops at the x, "2,5" at
    // the comma, "0x10" after its first zero, and "1e" drops the unfinished exponent. Text with no
    // number gives 0, not the default, unlike the divisors in [Volant].
    for (const Case& c : {Case{"0.33340", 0.3334f}, Case{"  0.4", 0.4f}, Case{"+.5e0x", 0.5f}, Case{"-0.25 kg", -0.25f},
                          Case{"1e", 1.0f}, Case{"0x10", 0.0f}, Case{"abc", 0.0f}, Case{"", 0.0f}, Case{"inf", 0.0f},
                          Case{"2,5", 2.0f}, Case{"1e-999", 0.0f}}) {
        SCOPED_TRACE(c.stored);
        brovik.store_settings(std::string("[Balance]\nTorque=") + c.stored + "\n");
        brovik.init();
        EXPECT_EQ(brovik.tuning().torqueBalance, c.value);
        // A text that differs from the default, even only in form, stays as stored.
        EXPECT_NE(brovik.settings_text().find(std::string("Torque=") + c.stored), std::string::npos);
        // Needed in each round, or the next Init would keep this controller and its torque.
        brovik.cleanup();
    }
}

TEST(BrovikSettings, SecondInitKeepsTheFirstControllerAndResetsIt) {
    Brovik brovik;
    brovik.init();
    EXPECT_FLOAT_EQ(drive_at(brovik, 10.0, 5.0).steer, 0.25f);  // 10 / 40
    brovik.store_settings("[Volant]\nAzDivide=20\n");
    // No cleanup comes before this Init, so the first controller is still alive and the new
    // divisor 20 must not reach it.
    brovik.init();
    // Reset: the first step is again the blocked start; the divisor is still 40.
    Course course({{500.0f, 500.0f, 0.0f}});
    // At this heading an ordinary step would steer 0.25. Full torque with zero steer shows that
    // the earlier drive has been forgotten.
    const karvona::test::Commands first = brovik.step(1.0f, 1.0f, course.context(445.0f, 500.0f, -10.0f));
    EXPECT_EQ(first.torque, 1.0f);
    EXPECT_EQ(first.steer, 0.0f);
    // A divisor of 20 would give 0.5 here.
    EXPECT_FLOAT_EQ(brovik.step(1.0f, 2.0f, course.context(450.0f, 500.0f, -10.0f)).steer, 0.25f);
    EXPECT_EQ(brovik.settings_text(), "[Volant]\nAzDivide=20\n") << "settings are read by the first Init only";
    brovik.cleanup();
}

TEST(BrovikSettings, UsersCommentsAndUnknownKeysSurviveTheWriteBack) {
    Brovik brovik(
        "# my tuning\n"
        "[Volant]\n"
        "; sharper steering\n"
        "AzDivide=35\n"
        "MyOwnKey=whatever\n"
        "\n"
        "[Garage]\n"
        "Car=red\n");
    brovik.init();
    // Missing keys join the end of their existing section, ahead of the blank line that closes it.
    // Missing sections follow the user's last one, each after a blank line.
    EXPECT_EQ(brovik.settings_text(),
              "# my tuning\n"
              "[Volant]\n"
              "; sharper steering\n"
              "AzDivide=35\n"
              "MyOwnKey=whatever\n"
              "AzDistAnt=20\nAzAntDiv=4\nHuSpdMax=10\nAzStep1=30\nAzS1Sp=15\nAzS1MoLw=5\nAzS1MoHg=25\n"
              "AzStep2=15\nAzS2Sp=20\nAzS2MoLw=5\nAzS2MoHg=50\n"
              "\n"
              "[Garage]\n"
              "Car=red\n"
              "\n[Log]\nLogLevel=0\n"
              "\n[Balance]\nTorque=0.3334\nBrakes=0.5\n"
              "\n[Slow]\nAzMax=15\nDgAzMax=60\nDgLnMin=25\nDgLnMax=50\nDgSpMin=15\nDgSpMax=35\nLnDangerMax=10\n");
    brovik.cleanup();
}

TEST(BrovikSettings, UnparsableFileIsLeftUntouchedAndDefaultsApply) {
    // The bad line is the third, which the message must name. Valid settings stand on both sides
    // of it, so applying either part of the file would show as a log file or as a torque of 0.9.
    const std::string broken = "[Log]\nLogLevel=2\nthis line is no setting\n[Balance]\nTorque=0.9\n";
    Brovik brovik(broken);
    karvona::test::StderrCapture errors;
    brovik.init();
    const std::string said = errors.finish();
    EXPECT_NE(said.find(brovik.settings_file().string() + ":3:"), std::string::npos) << said;
    EXPECT_EQ(brovik.settings_text(), broken);
    EXPECT_EQ(brovik.tuning().torqueBalance, 0.3334f);
    short_race(brovik);
    brovik.cleanup();
    EXPECT_EQ(text_files_in(brovik.module_dir()), std::vector<std::string>{}) << "LogLevel is the default 0";
    EXPECT_EQ(brovik.settings_text(), broken);
}

// Settings files brovik must neither read blindly nor replace. Init returns
// at once with a controller that drives (the defaults, or the user's values
// when only the write-back is refused), says so in one line, and the file
// and the user's text stay exactly as they were.
TEST(BrovikSettings, HostileSettingsFilesLeaveAWorkingControllerAndTheFileAsItWas) {
    // Torque 0.9 differs from the default 0.3334, so the tuning pair tells whether the user's text
    // was read.
    const std::string users = "; my tuning\n[Balance]\nTorque=0.9 ; mine\n[Volant]\nAzDivide=35\n";
    const std::string long_line =
        "[Balance]\nTorque=0.9\n; " + std::string(2'000'000, 'c') + "\n[Volant]\nAzDivide=35\n";
    struct Case {
        const char* what;
        std::function<void(const Brovik&)> make;
        float torque;         // the first tuning value: 0.3334 is the default
        const char* message;  // "" when nothing is to be said
        bool root_only = false;
    };
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so a plain
    // read of either would hang the test instead of failing it.
    const Case cases[] = {
        {"FIFO", [](const Brovik& b) { ASSERT_EQ(mkfifo(b.settings_file().c_str(), 0600), 0); }, 0.3334f,
         "cannot read the settings"},
        {"link to /dev/zero", [](const Brovik& b) { fs::create_symlink("/dev/zero", b.settings_file()); }, 0.3334f,
         "cannot read the settings"},
        {"read-only",
         [&](const Brovik& b) {
             b.store_settings(users);
             // Root can write despite these mode bits, yet the case is not limited to ordinary
             // users: the refusal is expected under root as well.
             fs::permissions(b.settings_file(), fs::perms::owner_read);
         },
         0.9f, "the file is read-only"},
        {"link to another user's file",
         [&](const Brovik& b) {
             const fs::path theirs = b.scratch() / "theirs.ini";
             karvona::test::write_file(theirs, users);
             // A failed ASSERT inside a lambda leaves only the lambda, so the test body would
             // still carry on with this case.
             ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
             fs::create_symlink(theirs, b.settings_file());
         },
         0.9f, "the file belongs to another user", true},
        {"2 MB comment line", [&](const Brovik& b) { b.store_settings(long_line); }, 0.9f, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.root_only && geteuid() != 0) continue;  // giving a file away needs root
        Brovik brovik;
        fs::create_directories(brovik.settings_file().parent_path());
        c.make(brovik);
        struct stat before {};
        // stat follows links, so for the linked cases this describes the target, not the link.
        ASSERT_EQ(stat(brovik.settings_file().c_str(), &before), 0);
        const bool regular = S_ISREG(before.st_mode);
        // Only a regular file can be read back here; reading the FIFO or the device would hang the
        // test itself.
        const std::string text_before = regular ? brovik.settings_text() : "";

        karvona::test::StderrCapture errors;
        brovik.init();
        const std::string said = errors.finish();
        EXPECT_EQ(brovik.tuning().torqueBalance, c.torque);
        short_race(brovik);
        brovik.cleanup();

        // An empty message marks the case where nothing is refused: Init must stay silent and add
        // the missing keys, so the checks for an unchanged file do not apply.
        if (*c.message == '\0') {
            EXPECT_EQ(said, "");
            EXPECT_NE(brovik.settings_text().find("AzDistAnt=20"), std::string::npos) << "written back";
            continue;
        }
        EXPECT_EQ(karvona::test::count_of(said, "\n"), 1) << said;
        EXPECT_NE(said.find(brovik.settings_file().string() + ": " + c.message), std::string::npos) << said;
        struct stat after {};
        ASSERT_EQ(stat(brovik.settings_file().c_str(), &after), 0);
        // The same inode rules out a new file moved into place, and also a link replaced by a
        // regular file, which could carry identical text.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (regular) {
            EXPECT_EQ(brovik.settings_text(), text_before);
        }
    }
}

TEST(BrovikSettings, ScaledAndRealValues) {
    // AzS2MoHg 75 is the MediumAngle torque 0.75 at low speed; AzS1MoLw 7 the
    // BigAngle torque 0.07 at high speed.
    Brovik brovik("[Volant]\nAzS2MoHg=75\nAzS1MoLw=7\n");
    brovik.init();
    // Speed 10 is below AzS2Sp 20, which selects AzS2MoHg: 75 x 0.01 = 0.75.
    EXPECT_EQ(drive_at(brovik, 20.0, 10.0).torque, 0.75f);
    brovik.reset();
    // Speed 20 is above AzS1Sp 15, which selects AzS1MoLw. The expected value is written as a
    // single-precision product because EXPECT_EQ is exact and the literal 0.07f could differ in
    // the last bit.
    EXPECT_EQ(drive_at(brovik, 35.0, 20.0).torque, 7.0f * 0.01f);
    brovik.cleanup();
}

TEST(BrovikLifecycle, ProgressWithoutAControllerLeavesTheOutputsAlone) {
    Brovik brovik;
    Course course({{500.0f, 500.0f, 0.0f}});
    VEHICLE_CONTEXT ctx = course.context(450.0f, 500.0f, 0.0f);
    // The first pass runs before any Init, the second after an Init and cleanup; both states must
    // behave alike.
    for (int phase = 0; phase < 2; ++phase) {
        float torque = 0.7f, steer = -0.3f, brakes = 0.0f;
        // Calls the plugin directly so that the test chooses what the outputs hold beforehand;
        // untouched values then prove that nothing was written.
        brovik.plugin().api().progress(0.1f, 0.1f, &ctx, &torque, &steer, &brakes);
        EXPECT_EQ(torque, 0.7f);
        EXPECT_EQ(steer, -0.3f);
        EXPECT_EQ(brakes, 0.0f);
        brovik.reset();    // without a controller: nothing
        brovik.cleanup();  // likewise
        if (phase == 0) {
            brovik.init();
            brovik.cleanup();
        }
    }
}

// The debug channel (karvona/debug.h) against a fixture plug-in, one build
// per case (debug_plugin.c): what the host records of each, and that none
// of them changes what the car does.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "karvona/host/race.h"
#include "karvona/host/report.h"
#include "karvona/host/telemetry_format.h"
#include "karvona/host/track.h"
#include "karvona_test.h"

namespace karvona::test {
namespace {

namespace fs = std::filesystem;

// The name is pasted between "debug_" and the platform's library suffix, so it has to match the
// built file exactly: "plain" gives debug_plain.so, or debug_plain.dll on Windows.
fs::path debug_case(const std::string& name) {
#if defined(_WIN32)
    return fs::path(KARVONA_HOST_FIXTURES) / ("debug_" + name + ".dll");
#else
    return fs::path(KARVONA_HOST_FIXTURES) / ("debug_" + name + ".so");
#endif
}

// A file that cannot be opened gives an empty string, not an error. Binary mode leaves line ends
// untouched, which the byte-for-byte comparison in expect_same_drive relies on.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The CSV's header and its rows, split at commas.
struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

std::vector<std::string> fields(const std::string& line) {
    // Starting with one empty field keeps empty columns: "a,,b" gives "a", "", "b", and a trailing
    // comma gives a last empty field. Quotes have no special meaning here.
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == ',') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

Csv read_csv(const fs::path& file) {
    std::istringstream in(read_file(file));
    Csv csv;
    std::string line;
    if (std::getline(in, line)) csv.header = fields(line);
    while (std::getline(in, line)) csv.rows.push_back(fields(line));
    return csv;
}

// Counted from the host's own header text, so the tests follow it when a column is added. A line
// end in that text would stay inside the last field and leave the count alone.
std::size_t standard_columns() { return fields(host::telemetry_header()).size(); }

// The case's car and, in the same race, a car without the channel.
struct Raced {
    host::RaceResult race;
    // Both accessors rely on the results keeping the order of setup.cars in race_case: the case
    // first, "none" second.
    const host::CarResult& car() const { return race.cars[0]; }
    const host::CarResult& plain() const { return race.cars[1]; }
    Csv csv;
};

// The caller owns the temporary folder because the telemetry files are read again after this
// returns, in expect_same_drive. The five seconds must last for at least 150 calls: one test wants
// three lines printed at every 50th call.
Raced race_case(const std::string& name, const TempDir& dir) {
    host::RaceSetup setup;
    setup.track = host::default_track();
    setup.max_time = 5.0;
    setup.cars = {{debug_case(name), "case"}, {debug_case("none"), "none"}};
    setup.log_dir = dir.path() / "logs";
    setup.telemetry_dir = dir.path() / "telemetry";
    // Without this the host keeps no printed lines, as the last test here shows, and the tests
    // would have no per-step rows to compare.
    setup.keep_trace = true;
    Raced r{host::run_race(setup), {}};
    r.csv = read_csv(r.car().telemetry_file);
    return r;
}

// The car drove exactly as the one without the channel.
void expect_same_drive(const Raced& r) {
    // A failing ASSERT leaves only this helper, not the test that called it. The sizes are
    // compared before the loop because it indexes both traces with the same i.
    ASSERT_TRUE(r.car().error.empty()) << r.car().error;
    ASSERT_EQ(r.car().trace.size(), r.plain().trace.size());
    for (std::size_t i = 0; i < r.car().trace.size(); ++i) {
        const host::TelemetryRow &a = r.car().trace[i], &b = r.plain().trace[i];
        ASSERT_EQ(host::telemetry_row_text(a), host::telemetry_row_text(b)) << "row " << i;
    }
    // The left side is the plain car's file without its header, the right side the case's rows cut
    // to the standard columns and joined again. They match only if the debug columns come after
    // the standard ones and change none of their text.
    EXPECT_EQ(read_file(r.plain().telemetry_file).substr(std::strlen(host::telemetry_header())), [&] {
        std::string rows;
        for (const auto& row : r.csv.rows) {
            for (std::size_t i = 0; i < standard_columns(); ++i) rows += (i == 0 ? "" : ",") + row.at(i);
            rows += "\n";
        }
        return rows;
    }());
}

std::vector<std::string> debug_header(const Csv& csv) {
    // The header needs at least the standard columns, or the range would start past its end. With
    // exactly those columns the result is empty.
    return {csv.header.begin() + static_cast<long>(standard_columns()), csv.header.end()};
}

TEST(DebugChannel, WithoutTheExportNothingIsRecorded) {
    TempDir dir;
    const Raced r = race_case("none", dir);
    expect_same_drive(r);
    // This separates a missing export from a channel that shows nothing: the "empty" case below
    // also has no values, yet counts as exported.
    EXPECT_FALSE(r.car().debug.exported);
    EXPECT_TRUE(r.car().debug_trace.empty());
    EXPECT_EQ(r.csv.header.size(), standard_columns());
    EXPECT_FALSE(host::race_to_json(r.race)["cars"][0].contains("debug"));
}

TEST(DebugChannel, ValuesAndMarksAreRecordedAtTheirStep) {
    TempDir dir;
    const Raced r = race_case("plain", dir);
    expect_same_drive(r);
    const host::CarResult& c = r.car();
    // A clashing name gets its position as a suffix, counted from 1, so the third value "x"
    // becomes "x_3".
    EXPECT_EQ(c.debug.values, (std::vector<std::string>{"step", "aim", "x_3"}));  // "x" is a standard column
    EXPECT_EQ(c.debug.marks, (std::vector<std::string>{"target", "reach"}));
    EXPECT_EQ(c.debug.mark_lines, (std::vector<bool>{false, true}));
    EXPECT_EQ(debug_header(r.csv), c.debug.values);
    // The loop reads the trace, the debug trace and the CSV rows with one index, so their lengths
    // are asserted first.
    ASSERT_EQ(c.debug_trace.size(), c.trace.size());
    ASSERT_EQ(r.csv.rows.size(), c.trace.size());
    for (std::size_t i = 0; i < c.trace.size(); ++i) {
        const host::DebugRow& d = c.debug_trace[i];
        // The plug-in raises its call counter before it fills the channel, so row 0 holds 1. A
        // channel read one step late or early would be off by one here.
        EXPECT_EQ(d.values[0], static_cast<float>(i + 1));
        EXPECT_EQ(d.values[2], static_cast<float>(c.trace[i].x));  // the position it was shown
        // The channel has three values, so the fourth slot is unused and holds NaN rather than 0,
        // which could pass for a real value.
        EXPECT_TRUE(std::isnan(d.values[3]));
        // the CSV holds the same values, to six decimals
        for (int v = 0; v < 3; ++v)
            EXPECT_NEAR(std::stod(r.csv.rows[i].at(standard_columns() + static_cast<std::size_t>(v))), d.values[v],
                        5e-7 + 1e-12);
        EXPECT_EQ(r.csv.rows[i].at(standard_columns()), std::to_string(i + 1));  // whole numbers without decimals
        EXPECT_EQ(d.marks[1][0], static_cast<float>(c.trace[i].x));
        // A mark's four numbers are x, y, x2, y2, so index 2 is the x of the line's far end.
        EXPECT_EQ(d.marks[1][2], d.marks[0][0]);  // the line ends at the point
        EXPECT_TRUE(std::isnan(d.marks[2][0]));
    }
    const auto json = host::race_to_json(r.race)["cars"][0]["debug"];
    EXPECT_EQ(json["values"].size(), 3u);
    EXPECT_EQ(json["marks"][1]["name"], "reach");
    EXPECT_EQ(json["marks"][1]["line"], true);
    EXPECT_EQ(host::race_from_json(host::race_to_json(r.race)).cars[0].debug.values, c.debug.values);
}

// One row per case of the table in karvona/debug.h.
struct Case {
    const char* name;
    std::vector<std::string> values, marks;
    // These say only whether the counter rose above zero. The exact counts are checked in the
    // tests for "nan" and "rename".
    bool counts_non_finite, counts_dropped;
};

TEST(DebugChannel, EachCaseHasItsDocumentedResult) {
    // The fixture's name is cut after "beyond_", which makes 31 bytes. Its repeat, the fourth
    // value, gives up two more bytes for the suffix: 29 + "_4" is 31 again.
    const std::string long_name = "a_name_that_goes_on_far_beyond";  // 31 bytes kept
    const std::vector<Case> cases = {
        {"empty", {}, {}, false, false},
        {"too_many",
         {"v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15", "v16"},
         {"v1", "v2", "v3", "v4"},
         false,
         true},
        {"names", {long_name + "_", "caf__", "value3", long_name.substr(0, 29) + "_4", "value5"}, {}, false, false},
        {"nan", {"nan", "inf", "ok"}, {"m"}, true, false},
        {"far", {}, {"far", "farther"}, false, false},
        {"rename", {"a", "b"}, {}, false, true},
        {"null", {}, {}, false, false},
        {"version", {}, {}, false, false},
    };
    for (const Case& want : cases) {
        SCOPED_TRACE(want.name);
        TempDir dir;
        const Raced r = race_case(want.name, dir);
        expect_same_drive(r);
        const host::CarResult& c = r.car();
        // True for "null" and "version" as well: the flag tells that the function exists, not that
        // its channel could be used.
        EXPECT_TRUE(c.debug.exported);
        EXPECT_EQ(c.debug.values, want.values);
        EXPECT_EQ(c.debug.marks, want.marks);
        EXPECT_EQ(debug_header(r.csv), want.values);
        EXPECT_EQ(c.debug.non_finite > 0, want.counts_non_finite);
        EXPECT_EQ(c.debug.dropped > 0, want.counts_dropped);
        for (const auto& row : r.csv.rows) ASSERT_EQ(row.size(), r.csv.header.size());
    }
}

TEST(DebugChannel, NonFiniteValuesAreZeroAndSuchMarksLeftOut) {
    TempDir dir;
    const Raced r = race_case("nan", dir);
    const host::CarResult& c = r.car();
    ASSERT_GT(c.debug_trace.size(), 10u);
    for (std::size_t i = 0; i < c.debug_trace.size(); ++i) {
        const host::DebugRow& d = c.debug_trace[i];
        // Row i belongs to call i + 1, so row 0 is call 1, an odd one, where the plug-in sends NaN
        // and infinity.
        const bool odd = (i + 1) % 2 == 1;
        EXPECT_EQ(d.values[0], odd ? 0.0f : 1.0f);
        EXPECT_EQ(d.values[1], odd ? 0.0f : 1.0f);
        EXPECT_EQ(d.values[2], 2.0f);
        EXPECT_EQ(std::isnan(d.marks[0][0]), odd);
    }
    // Rounds up because the calls start at an odd number: 7 rows are calls 1 to 7, four of them
    // odd.
    const long long odd_calls = static_cast<long long>((c.debug_trace.size() + 1) / 2);
    EXPECT_EQ(c.debug.non_finite, 3 * odd_calls);  // two values and a mark
}

TEST(DebugChannel, NamesChangedMidRaceAreMatchedByName) {
    TempDir dir;
    const Raced r = race_case("rename", dir);
    const host::CarResult& c = r.car();
    ASSERT_GT(c.debug_trace.size(), 60u);
    for (std::size_t i = 0; i < c.debug_trace.size(); ++i) {
        // From call 51 on "a" stands third and "b" first, so matching by position would put 2 in
        // this column.
        EXPECT_EQ(c.debug_trace[i].values[0], 1.0f) << i;  // "a" wherever it stands
        EXPECT_EQ(c.debug_trace[i].values[1], 2.0f) << i;
    }
    // One value is dropped at each call after the 50th: 150 rows would give 100.
    EXPECT_EQ(c.debug.dropped, static_cast<long long>(c.debug_trace.size()) - 50);  // "c", never a column
}

TEST(DebugChannel, AFaultInGetDebugChannelIsNamedSo) {
#if defined(_WIN32)
    GTEST_SKIP() << "a null write ends a Windows car with an access violation, named as such elsewhere";
#endif
    TempDir dir;
    const Raced r = race_case("crash", dir);
    // Searching backwards from position 0 tests for a prefix, which leaves the text inside the
    // parentheses open.
    EXPECT_EQ(r.car().error.rfind("SIGSEGV in GetDebugChannel at step 20 (", 0), 0u) << r.car().error;
    EXPECT_EQ(r.car().fault.call, "GetDebugChannel");
    EXPECT_EQ(r.car().fault.step, 20);
    EXPECT_EQ(r.car().steps, 19);  // its last completed step
    EXPECT_TRUE(r.plain().error.empty());
}

TEST(DebugChannel, FarMarksAreRecordedAsGiven) {
    TempDir dir;
    const Raced r = race_case("far", dir);
    const host::DebugRow& d = r.car().debug_trace.at(0);
    EXPECT_EQ(d.marks[0][0], 1e30f);
    // 3e38 is still below the largest float, about 3.4e38, so the mark is finite and has to be
    // kept unchanged.
    EXPECT_EQ(d.marks[1][3], 3e38f);
}

}  // namespace
}  // namespace karvona::test

namespace karvona::test {
namespace {

TEST(PrintedLines, EachLineCarriesTheCallItWasPrintedIn) {
    TempDir dir;
    const Raced r = race_case("plain", dir);
    const host::CarResult& c = r.car();
    ASSERT_GE(c.printed.size(), 3u);
    EXPECT_FALSE(c.printed_cut);
    // The plug-in prints its own call number, so the text itself tells which step the host should
    // have attached.
    for (const host::PrintedLine& line : c.printed) EXPECT_EQ(line.text, "step " + std::to_string(line.step));
    EXPECT_EQ(c.printed[0].step, 50);
    EXPECT_TRUE(r.plain().printed.empty());  // it prints nothing
}

TEST(PrintedLines, AreKeptOnlyForTheTraceAndUpToTheirLimit) {
    TempDir dir;
    host::RaceSetup setup;
    setup.track = host::default_track();
    setup.max_time = 5.0;
    setup.cars = {{debug_case("plain")}};
    setup.log_dir = dir.path() / "logs";
    EXPECT_TRUE(host::run_race(setup).cars[0].printed.empty());

    // A log longer than the limit: the lines up to it, and a note that it was cut.
    setup.keep_trace = true;
    setup.max_time = 200.0;
    // Set before the race because the plug-in reads the variable in Init, and after the first
    // race, which has to run without it.
    ScopedEnv chatty("KARVONA_DEBUG_CHATTY", "1");
    const host::CarResult c = host::run_race(setup).cars[0];
    ASSERT_FALSE(c.printed.empty());
    EXPECT_TRUE(c.printed_cut);
    // Each call printed a line of 1500 to 1510 bytes: the lines of the first
    // kMaxPrintedText bytes, each cut to kMaxPrintedLine.
    // (and "step N" every 50 calls).
    std::size_t long_lines = 0;
    for (const host::PrintedLine& line : c.printed) {
        EXPECT_LE(line.text.size(), host::kMaxPrintedLine);
        long_lines += line.text.size() == host::kMaxPrintedLine;
    }
    // The longest possible line gives the smallest count and the shortest the largest, with one
    // more for a line that straddles the limit.
    EXPECT_GE(long_lines, host::kMaxPrintedText / 1511);
    EXPECT_LE(long_lines, host::kMaxPrintedText / 1500 + 1);
    // Equal steps are allowed, since call 50 prints both "step 50" and a long line.
    for (std::size_t i = 1; i < c.printed.size(); ++i) EXPECT_GE(c.printed[i].step, c.printed[i - 1].step);
}

}  // namespace
}  // namespace karvona::test

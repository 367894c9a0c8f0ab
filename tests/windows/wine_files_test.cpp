// brovik and quillet on Windows: brovik's settings in the per-user registry,
// the library's own directory from GetModuleFileNameA (backslash paths), the
// report and trace files beside the DLL in Windows text mode (CR LF), and a
// trace path that cannot be created reaching MessageBoxA while the race goes
// on (a headless Wine's message box returns at once).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "race_runs.h"

namespace fs = std::filesystem;

namespace karvona::test {
namespace {

const std::string kBrovikKey = "HKCU\\Software\\Tindrel\\brovik";
const std::string kBrovikTraceHeader =
    "WP num\tTimeNew\tX\tY\tHeading\tWpX\tWpY\tWpHead\tWpAz\tWpDist\tMoteur\tVolant\tFrein\tbIsBlocked\tSpeed\t"
    "NtX\tNtY\tNtHead\tWpAzNext\tHint\tAzWpNxt\tAzDanger\tLenWpNxt\tLnDanger\tDanger\tSpdMax";
const std::string kBrovikReportHeader =
    "WpNum\tDuration\tAz Begin\tAz End\tAz Next\tSpeed Begin\tSpeed End\tSpeed Min\tSpeed Max\tAz Min\tAz Max\tLen"
    "\tDanger\tSpdMax";
const std::string kQuilletTraceHeader =
    "TimeDelta\tTimeNew\tX\tY\tHeading\tnWpCount\tWpX\tWpY\tWpHead\tWpAz\tWpDist\tWpAzAbs\tWpAzSign\tMoteur\tVolant"
    "\tFrein\tbIsBlocked\tSpeed";

// Every default brovik writes back on a first run, as `reg query` lists it.
const std::map<std::string, std::map<std::string, RegistryValue>> kBrovikDefaults = {
    {"Log", {{"LogLevel", {"REG_DWORD", "0x0"}}}},
    {"Balance", {{"Torque", {"REG_SZ", "0.3334"}}, {"Brakes", {"REG_SZ", "0.5"}}}},
    {"Volant",
     {{"AzDivide", {"REG_DWORD", "0x28"}},
      {"AzDistAnt", {"REG_DWORD", "0x14"}},
      {"AzAntDiv", {"REG_DWORD", "0x4"}},
      {"HuSpdMax", {"REG_DWORD", "0xa"}},
      {"AzStep1", {"REG_DWORD", "0x1e"}},
      {"AzS1Sp", {"REG_DWORD", "0xf"}},
      {"AzS1MoLw", {"REG_DWORD", "0x5"}},
      {"AzS1MoHg", {"REG_DWORD", "0x19"}},
      {"AzStep2", {"REG_DWORD", "0xf"}},
      {"AzS2Sp", {"REG_DWORD", "0x14"}},
      {"AzS2MoLw", {"REG_DWORD", "0x5"}},
      {"AzS2MoHg", {"REG_DWORD", "0x32"}}}},
    {"Slow",
     {{"AzMax", {"REG_DWORD", "0xf"}},
      {"DgAzMax", {"REG_DWORD", "0x3c"}},
      {"DgLnMin", {"REG_DWORD", "0x19"}},
      {"DgLnMax", {"REG_DWORD", "0x32"}},
      {"DgSpMin", {"REG_DWORD", "0xf"}},
      {"DgSpMax", {"REG_DWORD", "0x23"}},
      {"LnDangerMax", {"REG_DWORD", "0xa"}}}},
};

// A text file written in Windows text mode: every line ends in CR LF.
std::vector<std::string> crlf_lines(const fs::path& file) {
    const std::string text = read_file(file);
    std::size_t lf = 0, crlf = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        ++lf;
        if (i > 0 && text[i - 1] == '\r') ++crlf;
    }
    EXPECT_GT(lf, 0u) << file;
    EXPECT_EQ(crlf, lf) << file << ": " << lf - crlf << " lines end in a bare LF";
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << file << ": the last line is not ended";
    return split_lines(text);
}

std::size_t tab_fields(const std::string& line) {
    std::size_t fields = 1;
    for (char c : line) fields += c == '\t';
    return fields;
}

// One race of one controller's DLL on the default track.
RaceRun race_one(WineSession& wine, const std::string& name, const fs::path& dir, const std::string& traced = "") {
    return race_wine(wine, {WineSession::windows_path(windows_plugin(name))}, dir, traced);
}

const CarRun& only_car(const RaceRun& run, const std::string& name) {
    static const CarRun none;
    EXPECT_EQ(run.process.exit_code, 0) << run.process.out << run.process.err;
    EXPECT_FALSE(run.process.timed_out) << "the race did not end (a message box waiting for a click?)";
    auto it = run.cars.find(name);
    if (it == run.cars.end()) {
        ADD_FAILURE() << "no result for " << name << "\n" << run.process.out << run.process.err;
        return none;
    }
    EXPECT_EQ(it->second.error, "");
    return it->second;
}

TEST(WineBrovik, SettingsLiveInTheRegistry) {
    WineSession wine;
    // First run for this user: every default is written back, the two path
    // keys are not created.
    const CarRun first = only_car(race_one(wine, "brovik", wine.work_dir() / "first"), "brovik");
    ASSERT_TRUE(first.finished);
    for (const auto& [section, values] : kBrovikDefaults) {
        SCOPED_TRACE(section);
        const auto stored = wine.reg_query(kBrovikKey + "\\" + section);
        EXPECT_EQ(stored.size(), values.size());
        for (const auto& [name, value] : values) {
            ASSERT_EQ(stored.count(name), 1u) << name << " was not written";
            EXPECT_EQ(stored.at(name), value) << name;
        }
    }

    // A stored value other than its default is used and left as it is.
    wine.reg_add(kBrovikKey + "\\Volant", "AzDivide", "REG_DWORD", "35");
    const CarRun tuned = only_car(race_one(wine, "brovik", wine.work_dir() / "tuned"), "brovik");
    EXPECT_EQ(wine.reg_query(kBrovikKey + "\\Volant").at("AzDivide"), (RegistryValue{"REG_DWORD", "0x23"}));
    EXPECT_NE(tuned.steps, first.steps) << "a steering divisor of 35 drove exactly like 40";
}

TEST(WineBrovik, ReportAndTraceBesideTheDllInCrLf) {
    WineSession wine;
    wine.reg_add(kBrovikKey + "\\Log", "LogLevel", "REG_DWORD", "2");
    const fs::path run_dir = wine.work_dir() / "run";
    const CarRun car = only_car(race_one(wine, "brovik", run_dir), "brovik");
    ASSERT_TRUE(car.finished);
    // The host loads its own copy of the DLL in the car's folder: the files
    // are beside that module, not in the working directory.
    ASSERT_FALSE(car.car_dir.empty());
    ASSERT_TRUE(fs::exists(car.car_dir / "KarvWp.txt")) << car.car_dir;
    ASSERT_TRUE(fs::exists(car.car_dir / "KarvTraces.txt")) << car.car_dir;
    EXPECT_FALSE(fs::exists(run_dir / "KarvWp.txt"));
    EXPECT_FALSE(fs::exists(run_dir / "KarvTraces.txt"));
    // brovik derives the paths in memory; it never stores them.
    const auto log = wine.reg_query(kBrovikKey + "\\Log");
    EXPECT_EQ(log.count("Report"), 0u);
    EXPECT_EQ(log.count("Traces"), 0u);

    const std::vector<std::string> trace = crlf_lines(car.car_dir / "KarvTraces.txt");
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace.front(), kBrovikTraceHeader);
    EXPECT_EQ(static_cast<long>(trace.size()) - 1, car.steps) << "one row per Progress call";
    EXPECT_EQ(trace[1].rfind("0\t", 0), 0u) << trace[1];
    EXPECT_EQ(tab_fields(trace[1]), tab_fields(kBrovikTraceHeader));

    // Waypoint rows, an empty line, the settings header and the settings in force.
    const std::vector<std::string> report = crlf_lines(car.car_dir / "KarvWp.txt");
    ASSERT_GE(report.size(), 5u);
    EXPECT_EQ(report.front(), kBrovikReportHeader);
    const std::size_t rows = report.size() - 4;
    EXPECT_GE(rows, 1u);
    for (std::size_t i = 1; i <= rows; ++i) {
        EXPECT_EQ(report[i].rfind(std::to_string(i) + "\t", 0), 0u) << report[i];
        EXPECT_EQ(tab_fields(report[i]), tab_fields(kBrovikReportHeader)) << report[i];
    }
    EXPECT_EQ(report[rows + 1], "");
    EXPECT_EQ(report[rows + 2].rfind("BalTorque\tBalBrakes\tLogLevel\t", 0), 0u) << report[rows + 2];
    EXPECT_EQ(report[rows + 3],
              "0.333\t0.500\t2\t40\t20\t4\t10\t30\t15\t0.05\t0.25\t15\t20\t0.05\t0.50\t15\t60\t25\t50"
              "\t15\t35\t10");
}

TEST(WineQuillet, TraceBesideTheDllInCrLf) {
    WineSession wine;
    const fs::path run_dir = wine.work_dir() / "run";
    const CarRun car = only_car(race_one(wine, "quillet", run_dir), "quillet");
    ASSERT_TRUE(car.finished);
    ASSERT_TRUE(fs::exists(car.car_dir / "KarvTraces.txt")) << car.car_dir;
    EXPECT_FALSE(fs::exists(run_dir / "KarvTraces.txt"));

    const std::vector<std::string> trace = crlf_lines(car.car_dir / "KarvTraces.txt");
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace.front(), kQuilletTraceHeader);
    EXPECT_EQ(static_cast<long>(trace.size()) - 1, car.steps) << "one row per Progress call";
    // First step of the race: no previous position, Speed -1.
    EXPECT_EQ(tab_fields(trace[1]), tab_fields(kQuilletTraceHeader));
    EXPECT_EQ(trace[1].substr(trace[1].rfind('\t') + 1), "-1.00000") << trace[1];
}

// The message of every MessageBoxA call of a run.
std::vector<std::string> message_boxes(const RaceRun& run) {
    return traced_string_arguments(run.process.err, "user32.MessageBoxA");
}

TEST(WineMessageBox, QuilletTraceThatCannotBeCreated) {
    WineSession wine;
    const fs::path run_dir = wine.work_dir() / "run";
    const RaceRun normal_run = race_one(wine, "quillet", run_dir, "user32.MessageBoxA");
    const CarRun normal = only_car(normal_run, "quillet");
    ASSERT_TRUE(normal.finished);
    EXPECT_TRUE(message_boxes(normal_run).empty()) << "a message box without a file error";

    // A folder where the trace file should go: creating the file fails.
    const fs::path trace = normal.car_dir / "KarvTraces.txt";
    fs::remove(trace);
    fs::create_directory(trace);
    const RaceRun blocked_run = race_one(wine, "quillet", run_dir, "user32.MessageBoxA");
    const CarRun blocked = only_car(blocked_run, "quillet");

    // One message per reset: Init resets, then the host resets at the start of the race.
    const std::vector<std::string> messages = message_boxes(blocked_run);
    ASSERT_EQ(messages.size(), 2u) << blocked_run.process.err;
    const std::string expected = "File error with " + WineSession::windows_path(trace) + " = ";
    for (const std::string& message : messages) {
        EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
        EXPECT_GT(message.size(), expected.size()) << "no description of the failure";
    }
    // The race goes on exactly as with a trace.
    EXPECT_TRUE(blocked.finished);
    EXPECT_EQ(blocked.race_time, normal.race_time);
    EXPECT_EQ(blocked.steps, normal.steps);
}

TEST(WineMessageBox, BrovikTraceThatCannotBeCreated) {
    WineSession wine;
    const CarRun normal = only_car(race_one(wine, "brovik", wine.work_dir() / "normal"), "brovik");
    ASSERT_TRUE(normal.finished);

    // Log level 2 with a trace path in a folder that does not exist.
    const std::string trace = WineSession::windows_path(wine.work_dir() / "no-such-folder" / "trace.txt");
    wine.reg_add(kBrovikKey + "\\Log", "LogLevel", "REG_DWORD", "2");
    wine.reg_add(kBrovikKey + "\\Log", "Traces", "REG_SZ", trace);
    const RaceRun run = race_one(wine, "brovik", wine.work_dir() / "blocked", "user32.MessageBoxA");
    const CarRun car = only_car(run, "brovik");

    const std::vector<std::string> messages = message_boxes(run);
    ASSERT_EQ(messages.size(), 2u) << run.process.err;
    const std::string expected = "File error with " + trace + " = ";
    for (const std::string& message : messages) {
        EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
        EXPECT_GT(message.size(), expected.size()) << "no description of the failure";
    }
    EXPECT_TRUE(car.finished);
    EXPECT_EQ(car.race_time, normal.race_time);
    EXPECT_EQ(car.steps, normal.steps);
    // The report does not depend on the trace: it is written beside the DLL.
    EXPECT_TRUE(fs::exists(car.car_dir / "KarvWp.txt")) << car.car_dir;
}

}  // namespace
}  // namespace karvona::test

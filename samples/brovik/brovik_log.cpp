// brovik's waypoint statistics, per-step trace and waypoint report. Rows are
// built in the 1024-byte line buffer; a row that would not fit is cut there
// and still ends with a line end (LineBuffer).
#include <string>

#include "brovik_controller.h"
#include "karvona/samples/trace_file.h"

namespace brovik {

namespace {

constexpr double kNearWaypoint = 8;  // closer than this the open entry takes its end values

constexpr const char* kTraceHeader =
    "WP num\tTimeNew\tX\tY\tHeading\tWpX\tWpY\tWpHead\tWpAz\tWpDist\tMoteur\tVolant\tFrein\tbIsBlocked\tSpeed\t"
    "NtX\tNtY\tNtHead\tWpAzNext\tHint\tAzWpNxt\tAzDanger\tLenWpNxt\tLnDanger\tDanger\tSpdMax\n";

constexpr const char* kReportHeader =
    "WpNum\tDuration\tAz Begin\tAz End\tAz Next\tSpeed Begin\tSpeed End\tSpeed Min\tSpeed Max\tAz Min\tAz Max\t"
    "Len\tDanger\tSpdMax\n";

}  // namespace

void BrovikController::clearStatistics() {
    StatIndex = -2;
    StatWpX = StatWpY = 0;
    StatWpStart = 0;
    for (WaypointStat& entry : stats) entry = WaypointStat{};
}

// One step of the statistics. StatIndex keeps counting past the table's 100
// entries (the trace's "WP num" stays right); those waypoints are not recorded.
void BrovikController::updateStatistics(float timeNew, const WAYPOINT& wp, const StepValues& now) {
    const bool recorded = StatIndex >= 0 && StatIndex < kStatCount;

    // Near the waypoint: end values. This runs before the change test, so
    // the entry of a waypoint just passed can still take values measured
    // against the new one.
    if (recorded && now.WpDist < kNearWaypoint) {
        WaypointStat& open = stats[StatIndex];
        open.duration = timeNew - StatWpStart;
        open.azEnd = now.WpAz;
        open.speedEnd = now.Speed;
    }

    // The first step after a reset opens no entry.
    if (StatIndex == -2) {
        StatIndex = -1;
        return;
    }

    // A new waypoint (both coordinates differ) opens the next entry.
    if (StatWpX != wp.x && StatWpY != wp.y) {
        if (StatIndex < 2147483647) ++StatIndex;
        StatWpX = wp.x;
        StatWpY = wp.y;
        StatWpStart = timeNew;
        if (StatIndex < kStatCount) {
            WaypointStat& entry = stats[StatIndex];
            entry.number = StatIndex;
            entry.azBegin = now.WpAz;
            entry.azNext = now.WpAzNext;
            entry.speedBegin = entry.speedMin = entry.speedMax = now.Speed;
            entry.len = now.WpDist;
            entry.danger = Danger;
            entry.spdMax = SpdMax;
        }
        return;
    }

    // Otherwise the extremes of the open entry; the bearing extremes start
    // from the cleared 0.
    if (recorded) {
        WaypointStat& open = stats[StatIndex];
        if (now.WpAz < open.azMin) open.azMin = now.WpAz;
        if (now.WpAz > open.azMax) open.azMax = now.WpAz;
        if (now.Speed < open.speedMin) open.speedMin = now.Speed;
        if (now.Speed > open.speedMax) open.speedMax = now.Speed;
    }
}

void BrovikController::writeTraceRow(float timeNew, const VEHICLE_CONTEXT& car, float torque, float steer, float brakes,
                                     const StepValues& now) {
    if (!line || !trace) return;  // a row that goes nowhere is not built
    karvona::samples::LineBuffer& row = *line;
    const WAYPOINT& wp = car.waypoints[0];
    row.clear();
    row.append("%d\t%.5f\t%.5f\t%.5f\t%.5f\t", StatIndex + 1, double(timeNew), double(car.x), double(car.y),
               double(car.heading));
    row.append("%.5f\t%.5f\t", double(wp.x), double(wp.y));
    row.append("%.5f\t%.5f\t%.5f\t", now.WpHead, now.WpAz, now.WpDist);
    row.append("%.5f\t%.5f\t%.5f\t%d\t%.5f\t", double(torque), double(steer), double(brakes), int(car.bIsBlocked),
               now.Speed);
    row.append("%.5f\t%.5f\t%.5f\t%.5f\t%s\t%.5f\t%d\t%.5f\t%d\t%d\t%.5f\n", now.NtX, now.NtY, now.NtHead, now.WpAzNext,
               now.Hint, AzWpNxt, AzDanger, LenWpNxt, LnDanger, Danger, SpdMax);
    trace->write(row.data(), row.size());  // a failed row is dropped; the step goes on
}

void BrovikController::openTrace() { trace = karvona::samples::open_trace("brovik", traceFile, kTraceHeader); }

void BrovikController::writeReport() {
    if (reportFile.empty() || !line) return;
    karvona::platform::TextFile file;
    karvona::samples::LineBuffer& row = *line;
    if (!file.create(reportFile.c_str()) || !file.write(kReportHeader)) {
        karvona::samples::show_file_error("brovik", reportFile, file);
        return;
    }
    for (int i = 0; i < kStatCount && stats[i].number >= 0; ++i) {
        const WaypointStat& e = stats[i];
        row.clear();
        row.append("%d\t%.5f\t%.5f\t%.5f\t%.5f\t", e.number + 1, double(e.duration), e.azBegin, e.azEnd, e.azNext);
        row.append("%.5f\t%.5f\t%.5f\t%.5f\t%.5f\t%.5f\t%.2f\t%d\t%.2f\n", e.speedBegin, e.speedEnd, e.speedMin,
                   e.speedMax, e.azMin, e.azMax, e.len, e.danger, e.spdMax);
        if (!file.write(row.data(), row.size())) {
            karvona::samples::show_file_error("brovik", reportFile, file);
            return;
        }
    }

    const Settings& s = config;
    row.clear();
    row.append(
        "\nBalTorque\tBalBrakes\tLogLevel\tAzDiv\tAzDistAnt\tAzAntDiv\tAzHuSpdMax\tAzStep1\tAzS1Sp\t"
        "AzS1MoLw\tAzS1MoHg\t");
    row.append("AzStep2\tAzS2Sp\tAzS2MoLw\tAzS2MoHg\t");
    row.append("SlwAzMax\tDgAzMax\tDgLnMin\tDgLnMax\tDgSpMin\tDgSpMax\tLnDangerMax\n");
    bool ok = file.write(row.data(), row.size());

    // The five real settings hold whole numbers (stored integers), so "%.0f"
    // prints them truncated toward zero, also beyond the range of an int.
    row.clear();
    row.append("%.3f\t%.3f\t%d\t%d\t%d\t%d\t%d\t", double(s.Torque), double(s.Brakes), s.LogLevel, s.AzDivide,
               s.AzDistAnt, s.AzAntDiv, s.HuSpdMax);
    row.append("%d\t%d\t%.2f\t%.2f\t", s.AzStep1, s.AzS1Sp, double(s.AzS1MoLw), double(s.AzS1MoHg));
    row.append("%d\t%d\t%.2f\t%.2f\t", s.AzStep2, s.AzS2Sp, double(s.AzS2MoLw), double(s.AzS2MoHg));
    row.append("%d\t%.0f\t%.0f\t%.0f\t%.0f\t%.0f\t%d\n", s.AzMax, s.DgAzMax, s.DgLnMin, s.DgLnMax, s.DgSpMin, s.DgSpMax,
               s.LnDangerMax);
    ok = ok && file.write(row.data(), row.size());
    if (!ok || !file.close()) karvona::samples::show_file_error("brovik", reportFile, file);
}

}  // namespace brovik

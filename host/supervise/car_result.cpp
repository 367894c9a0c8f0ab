// A car's result: its figures from the host's own drive of the outputs its
// controller returned (redrive.h), how it ended from the car's shared
// record, and the name of the fault that ended its drive, if any.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "drive/debug_tap.h"
#include "drive/drive.h"
#if !defined(_WIN32)
#include "isolation/car_isolation.h"
#endif
#include "karvona/host/number_text.h"
#include "karvona/host/report.h"
#include "drive/telemetry_rows.h"
#include "printed_lines.h"
#include "redrive.h"

namespace karvona::host::detail {

namespace {

// A string the child left in shared memory, terminated and bounded.
std::string read_text(const char* from, std::size_t size) { return std::string(from, strnlen(from, size)); }

#if !defined(_WIN32)
std::string signal_name(int signal) {
    static const std::pair<int, const char*> kNames[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"}, {SIGTERM, "SIGTERM"},
        {SIGINT, "SIGINT"},   {SIGBUS, "SIGBUS"},   {SIGKILL, "SIGKILL"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},
        {SIGPIPE, "SIGPIPE"}, {SIGXFSZ, "SIGXFSZ"}, {SIGXCPU, "SIGXCPU"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [number, name] : kNames)
        if (number == signal) return name;
    return "signal " + std::to_string(signal);
}
#else
// What ended a Windows car (its exit status is the exception's code).
std::string exception_name(int code) {
    static const std::pair<unsigned, const char*> kNames[] = {{0xC0000005u, "access violation"},
                                                              {0xC00000FDu, "stack overflow"},
                                                              {0xC000001Du, "illegal instruction"},
                                                              {0xC0000094u, "integer division by zero"},
                                                              {0xC0000409u, "stack buffer overrun"}};
    for (const auto& [number, name] : kNames)
        if (number == static_cast<unsigned>(code)) return name;
    char text[32];
    (void)std::snprintf(text, sizeof text, "exception 0x%08X", static_cast<unsigned>(code));
    return text;
}
#endif

// "in Progress at step 300 (0:10.00)", "in Init", "while loading"; with
// `by`, "in Progress by step 300 (0:10.00)".
std::string where(Call call, long step, double dt, bool by = false) {
    std::string text = call_phrase(call);
    if (call == Call::Progress || call == Call::GetDebugChannel)
        text += (by ? " by step " : " at step ") + std::to_string(step) + " (" +
                format_time(static_cast<double>(step) * dt) + ")";
    return text;
}

// The first output (torque, steer, brakes) that was not finite at `step`.
std::string non_finite_output(const NonFiniteOutputs& nf, long step) {
    if (nf.torque.first_step == step) return "torque";
    if (nf.steer.first_step == step) return "steer";
    return "brakes";
}

std::string seconds_text(double seconds) { return number_text(seconds) + " s"; }

// Results name files absolutely, so that they can be found from anywhere.
std::string absolute_path(const std::filesystem::path& file) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(file, ec);
    return (ec ? file : full).string();
}

// The debug channel's columns, cleaned again: the car's process is not trusted.
void read_debug(const DriveRecord::Debug& from, DebugChannel& to) {
    to.exported = from.exported != 0;
    if (!to.exported) return;
    char name[32];
    const int values = std::clamp(from.value_count, 0, DebugRow::kValues);
    for (int i = 0; i < values; ++i) {
        clean_debug_name(read_text(from.values[i], sizeof from.values[i]).c_str(), name);
        to.values.emplace_back(name);
    }
    const int marks = std::clamp(from.mark_count, 0, DebugRow::kMarks);
    for (int i = 0; i < marks; ++i) {
        clean_debug_name(read_text(from.marks[i], sizeof from.marks[i]).c_str(), name);
        to.marks.emplace_back(name);
        to.mark_lines.push_back(((from.mark_lines >> i) & 1u) != 0);
    }
    to.non_finite = std::max(from.non_finite, 0LL);
    to.dropped = std::max(from.dropped, 0LL);
}

}  // namespace

void remove_copy(const CarPlan& car) {
    if (car.load_from == car.file) return;
    std::error_code ec;
    std::filesystem::remove(car.load_from, ec);
}

void finish_logs(const CarPlan& car, std::uint64_t log_limit) {
    if (car.stdout_log.empty()) return;
    note_cut_log(car.stdout_log, log_limit);
    note_cut_log(car.stderr_log, log_limit);
}

namespace {

// The call the car's record says it was in; a value it cannot hold (its
// process is not trusted) reads as Starting.
Call recorded_call(const DriveRecord& rec) {
    const int value = rec.call.load();
    return value >= 0 && value <= static_cast<int>(Call::Done) ? static_cast<Call>(value) : Call::Starting;
}

// It drove, or stopped in a call of the race: neither never started nor
// stopped by an error of its own drive before it (a load error, a parameter
// refused, a set-up call that failed).
bool reached_the_race(const DriveRecord& rec, const Ending& ending) {
    return ending.kind != Ending::NotStarted && !(rec.has_error && recorded_call(rec) == Call::Done);
}

bool wrote_telemetry(const CarPlan& car, const DriveRecord& rec, const Ending& ending) {
    return !car.telemetry.empty() && reached_the_race(rec, ending) && recorded_call(rec) >= Call::Progress;
}

// The figures of the host's own drive, and what the car's process answered
// (its name, its tuning pair, its debug channel, what it printed).
void copy_drive(const RacePlan& race, const CarPlan& car, DriveBlock& block, DriveBlock& own_block, CarResult& r) {
    const DriveRecord& rec = block.record();
    const DriveRecord& own = own_block.record();
    r.steps = own.steps;
    r.finished = own.finished != 0;
    r.race_time = r.finished ? own.race_time : 0.0;
    r.waypoints_passed = own.waypoints_passed;
    r.distance = own.distance;
    r.top_speed = own.top_speed;
    r.blocked_steps = own.blocked_steps;
    r.blocked_at_end = own.blocked_at_end;
    r.clamped = own.clamped;
    r.non_finite = own.non_finite;
    r.wall = own.wall;
    r.wrecked_step = own.wrecked_step;
    r.torque_balance = rec.torque_balance;
    r.brake_balance = rec.brake_balance;
    r.lap_times.assign(own_block.lap_times(), own_block.lap_times() + own.lap_count);
    for (int i = 0; i < own.sector_count; ++i) {
        const SectorTime& st = own_block.sectors()[i];
        while (static_cast<int>(r.sector_times.size()) <= st.lap) r.sector_times.emplace_back();
        r.sector_times[static_cast<std::size_t>(st.lap)].push_back(st.time);
    }
    r.trace.assign(own_block.trace(), own_block.trace() + own.trace_count);
    read_debug(rec.debug, r.debug);
    if (r.debug.exported) {
        // Beside the host's own trace: the rows of the steps it drove.
        const auto rows = std::min(static_cast<std::size_t>(own.trace_count), block.debug_capacity());
        r.debug_trace.assign(block.debug_rows(), block.debug_rows() + rows);
        // The car's process fills only the columns in use.
        const float none = std::numeric_limits<float>::quiet_NaN();
        for (DebugRow& row : r.debug_trace) {
            std::fill(row.values + r.debug.values.size(), row.values + DebugRow::kValues, none);
            for (std::size_t m = r.debug.marks.size(); m < DebugRow::kMarks; ++m) row.marks[m][0] = none;
        }
    }
    if (race.keep_trace && !car.stdout_log.empty()) {
        const long marks = std::clamp(rec.printed_count, 0L, static_cast<long>(block.printed_capacity()));
        read_printed(car.stdout_log, block.printed(), marks, r);
    }
    const double driven = r.finished ? r.race_time : static_cast<double>(r.steps) * race.dt;
    r.mean_speed = driven > 0.0 ? r.distance / driven : 0.0;
}

// What ended the car's drive, if anything did, as its error and its fault:
// a record its process changed, outputs written past, the watchdog's
// verdict, running out of memory, a signal or exception, an exit in the
// middle, a non-finite output under --strict.
void name_fault(const RacePlan& race, const DriveRecord& rec, const DriveRecord& own, const Redrive& check,
                const Ending& ending, CarResult& r) {
    const Call in_record = recorded_call(rec);
    // GetDebugChannel runs under Progress's call for the watchdog; a fault names it.
    const bool in_channel = in_record == Call::Progress && rec.debug.in_call != 0;
    const Call call = in_channel ? Call::GetDebugChannel : in_record;
    // The Progress call it was in: the one after the steps the host drove
    // (its process's own counter is not believed), or the last one for a
    // fault found at the end of the drive.
    const long step = std::min(own.steps + (rec.overrun_found_at_end != 0 ? 0 : 1), race.max_steps);
    std::string what;
    const bool changed = check.changed_at > 0;
    if (changed)
        what = "its process changed the host's record at step " + std::to_string(check.changed_at) + " (" +
               format_time(static_cast<double>(check.changed_at) * race.dt) + ")";
    else if (rec.overrun_call >= 0 && rec.overrun_call <= static_cast<int>(Call::Done))
        what = "wrote past its outputs " +
               where(static_cast<Call>(rec.overrun_call), step, race.dt, rec.overrun_found_at_end != 0);
    else if (ending.kind == Ending::Hung) what = "hung " + where(call, step, race.dt);
    else if (ending.kind == Ending::OutOfTime)
        what = "still driving after the wall-clock limit of " + seconds_text(ending.wall_timeout) + ", " +
               where(call, step, race.dt);
    else if (rec.out_of_memory != 0 && (ending.kind == Ending::Signalled || call != Call::Done))
        what = "out of memory " + where(call, step, race.dt);
#if defined(_WIN32)
    else if (ending.kind == Ending::Signalled) what = exception_name(ending.code) + " " + where(call, step, race.dt);
#else
    else if (ending.kind == Ending::Signalled && ending.code == SIGSYS && rec.forbidden_call > 0)
        what = "made a forbidden system call (" + forbidden_call_name(rec.forbidden_call) + ") " +
               where(call, step, race.dt);
    else if (ending.kind == Ending::Signalled)
        what = (ending.code == SIGABRT ? std::string("aborted") : signal_name(ending.code)) + " " +
               where(call, step, race.dt);
#endif
    else if (call != Call::Done)
        what = "called exit(" + std::to_string(ending.code) + ") " + where(call, step, race.dt);
    const bool strict_fault = what.empty() && own.strict_fault != 0;
    if (strict_fault)
        what = non_finite_output(own.non_finite, step) + " not finite " + where(Call::Progress, step, race.dt);
    if (what.empty()) return;
    r.error = what;
    if (changed || strict_fault) {
        r.fault.call = call_name(Call::Progress);
        r.fault.step = changed ? check.changed_at : step;
    } else {
        r.fault.call = call_name(static_cast<Call>(rec.overrun_call >= 0 ? rec.overrun_call : rec.call.load()));
        if (in_channel) r.fault.call = call_name(call);
        r.fault.step = call == Call::Progress || call == Call::GetDebugChannel ? step : 0;
        r.fault.after_race = rec.overrun_call < 0 && (call == Call::Cleanup || call == Call::Unloading);
    }
    r.fault.time = static_cast<double>(r.fault.step) * race.dt;
    r.fault.x = own.x;
    r.fault.y = own.y;
    r.fault.heading = own.heading;
    r.fault.speed = own.speed;
}

}  // namespace

CarResult car_result(const RacePlan& race, const CarPlan& car, DriveBlock& block, DriveBlock& own_block,
                     const Ending& ending, std::uint64_t log_limit) {
    const DriveRecord& rec = block.record();
    CarResult r;
    r.label = car.label;
    r.file = car.file.string();
    r.parameters = car.parameters;
    r.waypoints_total = race.waypoints_total;
    r.controller = read_text(rec.controller, sizeof rec.controller);
    if (r.controller.empty()) r.controller = car.file.stem().string();
    if (!car.stdout_log.empty()) r.log_file = absolute_path(car.stdout_log);
    if (ending.kind == Ending::NotStarted) {
        r.error = ending.reason;
        return r;
    }
    if (!reached_the_race(rec, ending)) {
        r.error = read_text(rec.error, sizeof rec.error);
        return r;
    }
    // What the car drove, up to its last completed step, as the host drives it.
    const bool torn =
        ending.kind == Ending::Signalled || ending.kind == Ending::Hung || ending.kind == Ending::OutOfTime;
    // The telemetry file, from that drive, once the car has driven.
    std::optional<TelemetryRows> telemetry;
    if (wrote_telemetry(car, rec, ending)) {
        try {
            telemetry.emplace(car.telemetry, log_limit);
        } catch (const std::runtime_error& e) {
            r.telemetry_error = e.what();
        }
    }
    DebugChannel shown;
    read_debug(rec.debug, shown);
    const Redrive check = redrive(race, block, own_block, torn, telemetry ? &*telemetry : nullptr, &shown);
    if (telemetry) {
        try {
            telemetry->finish();
            r.telemetry_file = absolute_path(car.telemetry);
        } catch (const std::runtime_error& e) {
            r.telemetry_error = e.what();
        }
    }
    copy_drive(race, car, block, own_block, r);
    name_fault(race, rec, own_block.record(), check, ending, r);
    return r;
}

}  // namespace karvona::host::detail

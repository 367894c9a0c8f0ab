// One race: a track, a car model and one or more cars, each driven by its
// own loaded controller plug-in in a supervised child process of its own.
// Cars are ghosts (they never meet), so each drives alone on the shared
// track and clock and the race is the merge of their drives. Deterministic:
// the same RaceSetup (plan.h) gives the same result bit for bit; nothing
// depends on the wall clock.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "karvona/host/car.h"
#include "karvona/host/option_checks.h"
#include "karvona/host/plan.h"
#include "karvona/host/track.h"

namespace karvona::host {

// The default limit: time enough for an average speed of 5 units/s, plus
// 30 s, and at most kMaxRaceTime (one day of race time).
double automatic_time_limit(const Track& track, int laps);

struct ClampCounts {
    long torque = 0;      // torque outside 0..1
    long steer = 0;       // steer outside -1..1
    long brakes = 0;      // brakes outside 0..1
    long non_finite = 0;  // NaN or infinite outputs (replaced by 0)
    long total() const { return torque + steer + brakes + non_finite; }
};

// The outputs that were NaN or infinite: for each, the first Progress call
// (1 = the first; 0: none) and how many calls returned such a value.
struct NonFiniteOutputs {
    struct Output {
        long first_step = 0;
        long steps = 0;
    };
    Output torque, steer, brakes;
};

// One Progress call as recorded: the state the controller was shown and the
// commands as applied. The telemetry CSV, the picture and the replay page are
// all made from these rows.
struct TelemetryRow {
    double t = 0.0;                                       // race time at the call
    double x = 0.0, y = 0.0, heading = 0.0, speed = 0.0;  // heading in degrees
    double torque = 0.0, steer = 0.0, brakes = 0.0;       // as applied (after clamping)
    int blocked = 0;                                      // bIsBlocked as shown
    int waypoint = 0;                                     // index of the current waypoint in the race
    bool wall_contact = false;                            // against the road's edge
    double impact = 0.0;                                  // speed into the edge in the step before the call
    double slip = 0.0;                                    // degrees between heading and the direction of motion
    double distance = 0.0;                                // along the course (Course::distance_at)
    // Outputs of this call clamped into range or replaced because not finite.
    enum : unsigned { kClampedTorque = 1, kClampedSteer = 2, kClampedBrakes = 4, kNonFinite = 8 };
    unsigned clamped = 0;
};

// What a controller showed through its debug channel (karvona/debug.h) at
// one Progress call: its values by column (NaN: none at that step) and its
// marks (x, y and, for a line, its end x2, y2; NaN x: none at that step).
struct DebugRow {
    static constexpr int kValues = 16, kMarks = 4;  // KARVONA_DEBUG_MAX_VALUES, KARVONA_DEBUG_MAX_MARKS
    float values[kValues];
    float marks[kMarks][4];
};

// The columns of a car's debug channel, fixed at its first Progress call.
struct DebugChannel {
    bool exported = false;  // the controller has GetDebugChannel
    std::vector<std::string> values;
    std::vector<std::string> marks;
    std::vector<bool> mark_lines;  // per mark: a line (x, y to x2, y2) rather than a point
    long long non_finite = 0;      // values recorded as 0, marks left out: not finite
    long long dropped = 0;         // values and marks beyond the limits or under names not seen at first
};

// A line the controller printed on standard output, and the Progress call
// it was printed in (0: before the first).
struct PrintedLine {
    long step = 0;
    std::string text;
};

// What of a car's standard output is kept for the replay page, with
// keep_trace: from the start of its log, at most this much text, each line
// at most kMaxPrintedLine bytes (longer ones cut).
constexpr std::size_t kMaxPrintedText = std::size_t{256} << 10;
constexpr std::size_t kMaxPrintedLine = 1000;

// Where and how a car's plug-in failed while it drove.
struct Fault {
    std::string call;         // "Progress", "Init", "loading"...; empty: no fault
    long step = 0;            // the Progress call (1 = the first), 0 outside Progress
    double time = 0.0;        // race time of that step (timeNew)
    bool after_race = false;  // in Cleanup or at unloading: the race result stands
    // The car after its last completed step.
    double x = 0.0, y = 0.0, heading = 0.0, speed = 0.0;
};

struct CarResult {
    std::string label;                  // file stem, made unique within the race
    std::string file;                   // the plug-in file asked for
    std::vector<Parameter> parameters;  // handed to its controller (--param), in order
    std::string controller;             // display name, or the file stem when there is none
    // Non-empty: what went wrong ("SIGSEGV in Progress at step 300 (0:10.00)",
    // a load error). The figures below are what the car drove up to its last
    // completed step; after a fault in Cleanup the whole race result stands.
    std::string error;
    Fault fault;
    bool finished = false;
    double race_time = 0.0;  // time at which the last waypoint was passed
    std::vector<double> lap_times;
    // Per lap, the times of its sectors as they were completed (see
    // Course::sector_ends); the last lap may hold fewer than three.
    std::vector<std::vector<double>> sector_times;
    int waypoints_passed = 0;
    int waypoints_total = 0;
    double distance = 0.0;
    double top_speed = 0.0;
    double mean_speed = 0.0;  // distance driven / time driven
    long steps = 0;           // Progress calls
    long blocked_steps = 0;   // Progress calls with bIsBlocked set
    // Race time it had been blocked without a break when the race ended (0
    // when it was not blocked at the end, or finished).
    double blocked_at_end = 0.0;
    ClampCounts clamped;
    NonFiniteOutputs non_finite;
    WallRecord wall;        // impacts, contact and damage
    long wrecked_step = 0;  // the Progress call after which the damage wrecked the car; 0: not wrecked
    float torque_balance = 0.0f, brake_balance = 0.0f;  // the tuning pair in use
    std::string log_file;                               // stdout.log, when logging
    std::string telemetry_file;
    std::string telemetry_error;      // why the telemetry file could not be written after the race; empty when it was
    std::vector<TelemetryRow> trace;  // every Progress call, with keep_trace
    DebugChannel debug;
    std::vector<DebugRow> debug_trace;  // beside `trace`, when the controller has the debug channel
    // Its printed lines, with keep_trace and a log; `printed_cut` when the
    // log holds more than the lines kept (the rest is in the log).
    std::vector<PrintedLine> printed;
    bool printed_cut = false;

    // The car's result counts as a race result: no error, or a fault only after the race.
    bool has_result() const { return error.empty() || fault.after_race; }
    // Race time spent against the road's edge.
    double wall_time(double dt) const { return static_cast<double>(wall.contact_steps) * dt; }
};

struct RaceResult {
    // What was raced: the track, the rules and every car's files and
    // folders, shared by the result and its copies. None for a result read
    // back from JSON (the parts of a sharded run): its track is `track` only.
    std::shared_ptr<const RacePlan> plan;
    std::string track;
    int laps = 0;
    double dt = 0.0;
    double max_time = 0.0;
    double duration = 0.0;         // race time when the race ended
    std::vector<int> sector_ends;  // lap waypoints that end sectors 1..3 (none for a short lap)
    std::vector<CarResult> cars;
};

// Runs the race: every car in its own supervised child process, loading its
// plug-in, driving to the end (finished, or the time limit) and cleaning up.
// A plug-in that fails to load, crashes, exits or hangs gives its car an
// `error`; the others race on. Throws std::invalid_argument for an unusable
// RaceSetup (no cars, a bad time step) and Interrupted when the host receives
// SIGINT, SIGTERM or SIGHUP.
RaceResult run_race(const RaceSetup& setup, const Supervision& supervision = {});

}  // namespace karvona::host

// What a car's drive leaves behind, kept in memory that the car's child
// process shares with the host: the call it is in (for the watchdog), what
// it has driven up to its last completed step, and the outputs and debug
// rows from which the host drives it again. The child writes it as it drives, with
// no system call per step; the host reads it while the child runs (only the
// atomic fields) and after the child has ended, however it ended, so a crash
// loses nothing up to the last completed step.
//
// The child's plug-in can write anywhere in its own process, this block
// included, so the host treats every field as untrusted: counts are bounded
// and strings terminated before use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "karvona/host/plan.h"
#include "karvona/host/race.h"

namespace karvona::host::detail {

// The phases of a car's drive, in order.
enum class Call : int {
    Starting,  // the host prepares the car (folders, files)
    Loading,   // loading the library (its constructors run)
    GetDescription,
    Init,
    SetParameter,  // the parameters extension, between Init and Reset
    Reset,
    GetTuningParameters,
    Progress,
    GetDebugChannel,  // named in faults only: the record says Progress (one call timeout for both)
    Cleanup,
    Unloading,  // unloading the library (its destructors run)
    Done,       // the drive ended normally
};

// The fixture that forges a drive record (tests/host/fault_plugin.c,
// FAULT_FORGE_COUNTER) looks for this value.
static_assert(static_cast<int>(Call::Progress) == 7, "tests/host/fault_plugin.c forges the Progress phase as 7");

// "Progress"; for the phases outside a call, "starting", "loading", "unloading".
const char* call_name(Call call);
// "in Progress", "while loading".
std::string call_phrase(Call call);

// What a drive has made of the controller's outputs up to its last completed
// step: everything a result is derived from. The car's process keeps one in
// its record as it drives; the host makes its own from the outputs alone and
// compares them byte for byte (redrive.h), so every field belongs here, and
// nothing else does.
struct DriveTally {
    int finished = 0;
    double race_time = 0.0;
    int waypoints_passed = 0;  // also the index of the waypoint to pass next
    double distance = 0.0;
    double top_speed = 0.0;
    long steps = 0;
    long blocked_steps = 0;
    double blocked_at_end = 0.0;
    ClampCounts clamped;
    NonFiniteOutputs non_finite;
    WallRecord wall;
    long wrecked_step = 0;  // the car was wrecked after this Progress call
    int strict_fault = 0;   // strict: the Progress call after the last completed step returned a non-finite output
    double x = 0.0, y = 0.0, heading = 0.0, speed = 0.0;  // the car after the last completed step
    int lap_count = 0;
    int sector_laps = 0;      // laps whose first sector has ended
    int sector_count = 0;     // sectors recorded
    double last_split = 0.0;  // race time at which the last sector ended
};

struct DriveRecord : DriveTally {
    // Live fields, read by the watchdog while the child runs.
    std::atomic<int> call{0};   // Call
    std::atomic<long> step{0};  // Progress call in progress or last made (1 = the first)

    // How the drive ended, when it ended on its own terms.
    int overrun_call = -1;             // Call whose outputs the plug-in wrote past, -1: none
    int overrun_found_at_end = 0;      // found by the end-of-drive check: at some step up to the last
    int has_error = 0;                 // error holds why the drive stopped: load, set-up or a parameter refused
    int forbidden_call = 0;            // the system call the car's filter refused (POSIX), 0: none
    int out_of_memory = 0;             // an allocation failed (operator new, or the fault came with ENOMEM)
    char isolation_missing[256] = {};  // what of the car's isolation could not be set, empty: none
    char controller[128] = {};
    char error[2048] = {};

    // What the controller answered: its tuning pair as written (the outputs
    // of each step are in the block's output log).
    int tuned = 0;
    float torque_balance = 0.0f, brake_balance = 0.0f;
    // Set while a step's figures are being written: a process ended from
    // outside in the middle of one leaves the tally of a step half made.
    int updating = 0;
    long trace_count = 0;  // the host's own block only

    // The debug channel's columns, as the car's process cleaned them at the
    // first Progress call (karvona/debug.h), and whether it is in
    // GetDebugChannel (the call is then still Progress).
    struct Debug {
        int exported = 0;
        int in_call = 0;
        int value_count = 0, mark_count = 0;
        unsigned mark_lines = 0;  // bit i: mark i is a line
        char values[DebugRow::kValues][32] = {};
        char marks[DebugRow::kMarks][32] = {};
        long long non_finite = 0, dropped = 0;
    } debug;

    // Marks of where standard output stood after the calls that printed
    // (PrintedUpTo), with keep_trace and a seekable log.
    long printed_count = 0;
};

// The three outputs of one Progress call, as the controller left them.
struct StepOutputs {
    float torque, steer, brakes;
};

// After the call of Progress step `step` (0: a call before the first step),
// the car's standard output ended at byte `end`.
struct PrintedUpTo {
    long step;
    std::uint64_t end;
};

// One sector's time and the lap (0 = the first) it belongs to.
struct SectorTime {
    double time;
    int lap;
};

// What a block holds beside the record, the lap times and the sector times.
struct BlockShape {
    int laps = 1;
    long max_steps = 0;
    bool outputs = false;  // the output log: the car's process's block
    bool trace = false;    // the rows kept for the picture and the replay: the host's own block
    // The debug channel's rows and the places of printed lines, for the
    // picture and the replay: the car's process's block, with keep_trace.
    // Untouched (address space, no memory) for a controller without the
    // channel.
    bool shown = false;
    // The debug channel's rows alone, for the telemetry file the host writes:
    // the car's process's block, with telemetry.
    bool debug_rows = false;
    bool shared = true;  // shared with a car's process
};

// The block a car's process drives into, and the one the host re-drives into.
BlockShape car_block(const RacePlan& race, bool telemetry);
BlockShape host_block(const RacePlan& race);

// One block of memory: the record, then the lap times, the sector times,
// the output log, the telemetry rows kept for the picture and the replay,
// the debug channel's rows and the places of printed lines.
class DriveBlock {
public:
    explicit DriveBlock(const BlockShape& shape);
#if defined(_WIN32)
    // The block of the same shape that the host made, in the car's process:
    // `mapping` is the handle of its file mapping, inherited.
    DriveBlock(const BlockShape& shape, void* mapping);
    void* mapping() const { return mapping_; }
#else
    // The block of the same shape that the host made, in the process that
    // forks the car's: `fd` is its memory file, received from the host; the
    // block owns it.
    DriveBlock(const BlockShape& shape, int fd);
    // Whether the next fork's child gets this (shared) block: only the car
    // it belongs to does, never the cars started after it.
    void inherit(bool inherited);
    // The memory file of a shared block (Linux), -1 when it has none or it
    // was closed; closing it leaves the block mapped.
    int handle() const { return fd_; }
    void close_handle();
#endif
    ~DriveBlock();
    DriveBlock(const DriveBlock&) = delete;
    DriveBlock& operator=(const DriveBlock&) = delete;

    DriveRecord& record() { return *record_; }
    double* lap_times() { return lap_times_; }
    std::size_t lap_capacity() const { return lap_capacity_; }
    SectorTime* sectors() { return sectors_; }
    std::size_t sector_capacity() const { return sector_capacity_; }
    StepOutputs* outputs() { return outputs_; }
    std::size_t output_capacity() const { return output_capacity_; }
    TelemetryRow* trace() { return trace_; }
    std::size_t trace_capacity() const { return trace_capacity_; }
    DebugRow* debug_rows() { return debug_rows_; }
    std::size_t debug_capacity() const { return debug_capacity_; }
    PrintedUpTo* printed() { return printed_; }
    std::size_t printed_capacity() const { return printed_capacity_; }

private:
    // Lays the parts out; the size of the whole block.
    std::size_t layout(const BlockShape& shape);
    void place(bool fresh);
#if !defined(_WIN32)
    // Maps the block (from fd_ unless `flags` has MAP_ANONYMOUS); throws,
    // naming the bytes and the drive, when it cannot.
    void map(int flags, long max_steps);
#endif

#if defined(_WIN32)
    void* mapping_ = nullptr;  // the file mapping shared with the car's process
#else
    int fd_ = -1;
#endif
    void* memory_ = nullptr;
    std::size_t size_ = 0;
    DriveRecord* record_ = nullptr;
    double* lap_times_ = nullptr;
    std::size_t lap_capacity_ = 0;
    SectorTime* sectors_ = nullptr;
    std::size_t sector_capacity_ = 0;
    StepOutputs* outputs_ = nullptr;
    std::size_t output_capacity_ = 0;
    TelemetryRow* trace_ = nullptr;
    std::size_t trace_capacity_ = 0;
    DebugRow* debug_rows_ = nullptr;
    std::size_t debug_capacity_ = 0;
    PrintedUpTo* printed_ = nullptr;
    std::size_t printed_capacity_ = 0;
};

}  // namespace karvona::host::detail

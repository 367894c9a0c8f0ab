// The supervisor's judgement of one running car: a call into the plug-in
// that has not returned within the call timeout, or a drive still going
// after the wall-clock limit. The same rule on every platform; only how the
// car is then ended differs.
//
// The car's process can write its record, so a counter it could bump for
// ever proves nothing. Progress is the pair (call, step) moving forward:
// each phase comes once and the steps are at most the race's, so a plug-in
// that forges the pair while it loops reaches its end within the race's
// length of forged moves, each one a call that returned in time for all the
// watchdog can tell, and is then found hung one call timeout later.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "drive/drive.h"
#include "drive/drive_record.h"
#include "karvona/host/plan.h"

namespace karvona::host::detail {

class Watchdog {
public:
    using Clock = std::chrono::steady_clock;

    // The car's process has just been started.
    void start() { started_ = phase_since_ = Clock::now(); }

    enum class Verdict { GoOn, Hung, OutOfTime };

    // GoOn while the car may go on; Hung or OutOfTime when it is to be ended.
    // Only the plug-in's own code is timed: not the host's set-up of the car
    // nor its exit.
    Verdict verdict(const DriveRecord& rec, const Supervision& s, long max_steps) {
        const int call = rec.call.load(std::memory_order_acquire);
        const long step = rec.step.load(std::memory_order_relaxed);
        const bool in_plugin = call != static_cast<int>(Call::Starting) && call != static_cast<int>(Call::Done);
        // Phases in order, and within Progress its steps: one number that only grows.
        const bool valid = call >= 0 && call <= static_cast<int>(Call::Done) && step >= 0 && step <= max_steps;
        const auto mark = valid ? static_cast<std::uint64_t>(call) * (static_cast<std::uint64_t>(max_steps) + 1) +
                                      static_cast<std::uint64_t>(step)
                                : 0;
        if (mark > mark_seen_ || !in_plugin) {
            mark_seen_ = std::max(mark_seen_, mark);
            phase_since_ = Clock::now();
        } else if (s.call_timeout > 0.0 && seconds_since(phase_since_) > s.call_timeout) {
            return Verdict::Hung;
        }
        if (s.wall_timeout > 0.0 && seconds_since(started_) > s.wall_timeout) return Verdict::OutOfTime;
        return Verdict::GoOn;
    }

    static double seconds_since(Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    Clock::time_point started_, phase_since_;
    std::uint64_t mark_seen_ = 0;
};

}  // namespace karvona::host::detail

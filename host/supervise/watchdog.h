// The supervisor's judgement of one running car, from its drive record alone:
// a call into the plug-in that has not returned within the call timeout, or
// a drive still going after the wall-clock limit. The same rule on every
// platform; only how the car is then ended differs.
#pragma once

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

    // Ending::Exited while the car may go on; Hung or OutOfTime when it is to
    // be ended. Only the plug-in's own code is timed: not the host's set-up of
    // the car nor its exit.
    Ending::Kind verdict(const DriveRecord& rec, const Supervision& s) {
        const std::uint32_t calls = rec.calls.load(std::memory_order_acquire);
        const int call = rec.call.load(std::memory_order_relaxed);
        const bool in_plugin = call != static_cast<int>(Call::Starting) && call != static_cast<int>(Call::Done);
        if (calls != calls_seen_ || !in_plugin) {
            calls_seen_ = calls;
            phase_since_ = Clock::now();
        } else if (s.call_timeout > 0.0 && seconds_since(phase_since_) > s.call_timeout) {
            return Ending::Hung;
        }
        if (s.wall_timeout > 0.0 && seconds_since(started_) > s.wall_timeout) return Ending::OutOfTime;
        return Ending::Exited;
    }

    static double seconds_since(Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    Clock::time_point started_, phase_since_;
    std::uint32_t calls_seen_ = 0;
};

}  // namespace karvona::host::detail

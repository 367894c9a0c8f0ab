#include "drive.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "drive_model.h"
#include "float_control.h"
#include "karvona/loader/plugin.h"
#include "debug_tap.h"
#include "karvona/parameters.h"
#include "output_block.h"

namespace fs = std::filesystem;

namespace karvona::host {

using loader::ControllerApi;
using loader::Plugin;

namespace detail {

namespace {

// Keeps a display name printable and of a sensible length.
std::string clean_name(const char* text, const std::string& fallback) {
    if (text == nullptr) return fallback;
    std::string name;
    for (const char* p = text; *p != '\0' && name.size() < 120; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        name += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    }
    return name.empty() ? fallback : name;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void copy_text(char* to, std::size_t size, const std::string& text) {
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// Where standard output stands in its file; -1 when it is not a file.
std::int64_t log_position() {
#if defined(_WIN32)
    return _lseeki64(1, 0, SEEK_CUR);
#else
    return lseek(STDOUT_FILENO, 0, SEEK_CUR);
#endif
}

class Drive {
public:
    Drive(const RacePlan& race, DriveBlock& block, const WaypointWindow& window)
        : race_(race), block_(block), rec_(block.record()), model_(race, block), window_(window.data()) {}

    void run(const CarPlan& car, const fs::path& load_from) {
        enter(Call::Loading);
        try {
            plugin_.emplace(Plugin::load(load_from));
        } catch (const std::exception& e) {
            std::string message = e.what();
            if (load_from != car.file) replace_all(message, load_from.string(), car.file.string());
            fail(message);
            return;
        }
        const ControllerApi& api = plugin_->api();
        debug_.emplace(reinterpret_cast<KarvonaGetDebugChannelFn>(plugin_->optional_export("GetDebugChannel")),
                       rec_.debug);
        enter(Call::GetDescription);
        const std::string controller = clean_name(plugin_->description(), car.file.stem().string());
        copy_text(rec_.controller, sizeof rec_.controller, controller);
        after_call();
        enter(Call::Init);
        api.init();
        after_call();
        try {
            CleanupOnExit cleanup(*this);
            if (!car.parameters.empty() && !set_parameters(car)) return;
            enter(Call::Reset);
            api.reset();
            after_call();
            if (!tune()) {
                cleanup.skip();
                return;
            }
            for (long step = 0; step < race_.max_steps && !model_.over(); ++step) {
                if (!drive(step)) {
                    cleanup.skip();
                    return;
                }
            }
            // Each step checked only the bytes next to the outputs; a write
            // farther into the page is found here, by the last step.
            if (!out_.intact(OutputBlock::kOutputs)) {
                rec_.overrun_call = static_cast<int>(Call::Progress);
                rec_.overrun_found_at_end = 1;
                cleanup.skip();
                return;
            }
        } catch (const std::exception& e) {
            fail(e.what());
            return;
        }
        enter(Call::Unloading);
        plugin_.reset();
        enter(Call::Done);
    }

private:
    // Cleanup for a controller that was Init'ed, however its drive ends: at
    // the end of the race, and also when the telemetry file cannot be
    // created or an exception ends the drive early. Only a controller that
    // wrote past its outputs is not called again (skip): the host no longer
    // trusts its memory, and the fault is reported as that.
    class CleanupOnExit {
    public:
        explicit CleanupOnExit(Drive& drive) : drive_(drive) {}
        ~CleanupOnExit() {
            if (skipped_) return;
            drive_.enter(Call::Cleanup);
            drive_.plugin_->api().cleanup();
            drive_.after_call();
            if (drive_.rec_.has_error) drive_.enter(Call::Done);  // the drive's own error stays the result
        }
        CleanupOnExit(const CleanupOnExit&) = delete;
        CleanupOnExit& operator=(const CleanupOnExit&) = delete;
        void skip() { skipped_ = true; }

    private:
        Drive& drive_;
        bool skipped_ = false;
    };

    void enter(Call call) { rec_.call.store(static_cast<int>(call), std::memory_order_release); }

    // What a call printed is in its log before the next call starts.
    void after_call() {
#if defined(__GLIBC__)
        if (__fpending(stdout) == 0) return;  // nothing buffered, nothing to flush: the common case
#endif
        (void)std::fflush(stdout);
        if (rec_.printed_count < static_cast<long>(block_.printed_capacity())) note_printed();
    }

    // Where the log stands after a call that printed, for the replay page
    // to show each line at its step.
    void note_printed() {
        const std::int64_t end = log_position();
        if (end < 0) {
            rec_.printed_count = static_cast<long>(block_.printed_capacity());  // not a file: no places
            return;
        }
        const long n = rec_.printed_count;
        if (n > 0 && block_.printed()[n - 1].end >= static_cast<std::uint64_t>(end)) return;
        block_.printed()[n] = {rec_.step.load(std::memory_order_relaxed), static_cast<std::uint64_t>(end)};
        rec_.printed_count = n + 1;
    }

    void fail(const std::string& message) {
        copy_text(rec_.error, sizeof rec_.error, message);
        rec_.has_error = 1;
        enter(Call::Done);
    }

    // Hands the car's parameters over (karvona/parameters.h); false, with
    // the drive's error set, when the controller cannot take them. The
    // calls are one phase for the watchdog: together they have one call
    // timeout.
    bool set_parameters(const CarPlan& car) {
        const std::string given = "(given " + car.parameters.front().name + ")";
        const auto version = resolve<KarvonaParametersVersionFn>("KarvonaParametersVersion");
        const auto set = resolve<KarvonaSetParameterFn>("SetParameter");
        if (version == nullptr || set == nullptr) {
            fail("takes no parameters: it does not export " +
                 std::string(version == nullptr ? "KarvonaParametersVersion" : "SetParameter") + " " + given);
            return false;
        }
        enter(Call::SetParameter);
        const int speaks = version();
        after_call();
        if (speaks != KARVONA_PARAMETERS_VERSION) {
            fail("speaks version " + std::to_string(speaks) + " of the parameters extension; this host speaks " +
                 std::to_string(KARVONA_PARAMETERS_VERSION) + " " + given);
            return false;
        }
        for (const Parameter& p : car.parameters) {
            enter(Call::SetParameter);
            const int taken = set(p.name.c_str(), p.value);
            after_call();
            if (taken == 0) {
                fail("does not take the parameter " + p.name + "=" + parameter_text(p.value));
                return false;
            }
        }
        return true;
    }

    // An export by its plain name or with one leading underscore, as the contract's own.
    template <typename Fn>
    Fn resolve(const std::string& name) const {
        void* symbol = plugin_->symbol(name.c_str());
        if (symbol == nullptr) symbol = plugin_->symbol(("_" + name).c_str());
        return reinterpret_cast<Fn>(symbol);
    }

    bool tune() {
        // A controller may leave a value unwritten: the car's defaults stay.
        out_.refill();
        TUNING_PARAMETERS* tuning = out_.tuning();
        tuning->torqueBalance = static_cast<float>(race_.car.torque_balance);
        tuning->brakeBalance = static_cast<float>(race_.car.brake_balance);
        enter(Call::GetTuningParameters);
        plugin_->api().get_tuning_parameters(tuning);
        after_call();
        floats_.restore();
        if (!out_.intact(sizeof(TUNING_PARAMETERS))) {
            rec_.overrun_call = static_cast<int>(Call::GetTuningParameters);
            return false;
        }
        rec_.torque_balance = tuning->torqueBalance;
        rec_.brake_balance = tuning->brakeBalance;
        rec_.tuned = 1;
        model_.start(rec_.torque_balance, rec_.brake_balance);
        out_.refill();
        return true;
    }

    // One step: present the car to the controller, call Progress, take what
    // it shows of itself, and advance the car by the outputs. False when the
    // plug-in wrote past its outputs.
    bool drive(long step) {
        VEHICLE_CONTEXT ctx = present();
        if (!call_progress(step, ctx)) return false;
        const StepOutputs outputs{*out_.torque(), *out_.steer(), *out_.brakes()};
        block_.outputs()[step] = outputs;
        const DebugRow* shown = debug_->exported() ? take_debug(step) : nullptr;
        advance(step, outputs, shown);
        return true;
    }

    // The car as the controller sees it at this step: fresh each step, the
    // reserved bytes zero.
    VEHICLE_CONTEXT present() {
        const CarState& s = model_.state();
        VEHICLE_CONTEXT ctx{};
        ctx.x = static_cast<float>(s.x);
        ctx.y = static_cast<float>(s.y);
        ctx.heading = static_cast<float>(s.heading_deg());
        ctx.nWpCount = model_.route().total() - rec_.waypoints_passed;
        // The contract's pointer is not const; the memory is read-only all the same.
        ctx.waypoints = const_cast<WAYPOINT*>(window_) + rec_.waypoints_passed;
        ctx.bIsBlocked = s.blocked ? 1 : 0;
        return ctx;
    }

    // Progress, with torque and steer as the previous step left them and
    // brakes at 0; false when the plug-in wrote past its outputs.
    bool call_progress(long step, VEHICLE_CONTEXT& ctx) {
        const double t_new = static_cast<double>(step + 1) * race_.dt;
        *out_.torque() = model_.torque();
        *out_.steer() = model_.steer();
        *out_.brakes() = 0.0f;
        rec_.step.store(step + 1, std::memory_order_relaxed);
        enter(Call::Progress);
        plugin_->api().progress(static_cast<float>(race_.dt), static_cast<float>(t_new), &ctx, out_.torque(),
                                out_.steer(), out_.brakes());
        after_call();
        floats_.restore();
        if (!out_.near_intact(OutputBlock::kOutputs)) {
            rec_.overrun_call = static_cast<int>(Call::Progress);
            return false;
        }
        return true;
    }

    // What the controller shows of itself at this step, kept beside its
    // outputs when the trace is kept. (The call stays Progress for the
    // watchdog: one call timeout covers both.)
    const DebugRow* take_debug(long step) {
        const bool keeping = static_cast<std::size_t>(step) < block_.debug_capacity();
        DebugRow& into = keeping ? block_.debug_rows()[step] : debug_row_;
        rec_.debug.in_call = 1;
        debug_->take(into);
        after_call();
        floats_.restore();
        rec_.debug.in_call = 0;
        return &into;
    }

    // The car model's step, marked in the record as under way so that the
    // host knows a record caught in the middle of it.
    void advance(long step, const StepOutputs& outputs, const DebugRow* shown) {
        rec_.updating = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        model_.step(step, outputs, shown);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        rec_.updating = 0;
    }

    const RacePlan& race_;
    DriveBlock& block_;
    DriveRecord& rec_;
    DriveModel model_;
    const WAYPOINT* window_;  // the race's waypoints, shared read-only with its other cars
    std::optional<Plugin> plugin_;
    OutputBlock out_;
    FloatControl floats_;  // the host's arithmetic, whatever a plug-in sets
    std::optional<DebugTap> debug_;
    DebugRow debug_row_{};  // the step's debug row when the trace is not kept
};

}  // namespace

void drive_car(const RacePlan& race, const CarPlan& car, const fs::path& load_from, DriveBlock& block,
               const WaypointWindow& window) {
    Drive(race, block, window).run(car, load_from);
}

}  // namespace detail
}  // namespace karvona::host

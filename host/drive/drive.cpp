#include "drive.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

#include "karvona/host/course.h"
#include "karvona/loader/plugin.h"
#include "output_block.h"
#include "telemetry_rows.h"

namespace fs = std::filesystem;

namespace karvona::host {

using loader::ControllerApi;
using loader::Plugin;

namespace detail {

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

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

// One output float as the host applies it: within [low, high], 0 when not finite.
double applied(float& raw, float low, float high, long& out_of_range, long& non_finite) {
    if (!std::isfinite(raw)) {
        ++non_finite;
        raw = 0.0f;  // what the controller is shown on its next call
        return 0.0;
    }
    if (raw < low || raw > high) {
        ++out_of_range;
        return std::clamp(raw, low, high);
    }
    return raw;
}

// The race's course: its waypoints lap after lap, the road, and the track's
// gates that pass them.
class RaceCourse {
public:
    explicit RaceCourse(const RacePlan& plan)
        : track_(plan.track), road_(plan.track), laps_(plan.laps), gates_(plan.track) {
        per_lap_ = static_cast<int>(track_.waypoints.size());
        total_ = plan.waypoints_total;
    }

    // The race's waypoints, followed by the course's continuation: the next
    // lap's waypoints, at least KARVONA_MIN_READABLE_WAYPOINTS of them.
    std::vector<WAYPOINT> waypoints() const {
        const std::size_t per_lap = track_.waypoints.size();
        const std::size_t tail = std::max<std::size_t>(per_lap, KARVONA_MIN_READABLE_WAYPOINTS);
        const std::size_t count = per_lap * static_cast<std::size_t>(laps_) + tail;
        std::vector<WAYPOINT> list;
        list.reserve(count);
        for (std::size_t i = 0; i < count; ++i) list.push_back(track_.waypoints[i % per_lap]);
        return list;
    }
    const TrackRoad& road() const { return road_; }
    int per_lap() const { return per_lap_; }
    int total() const { return total_; }

    // Whether the step from (ax, ay) to (bx, by) passes the track's waypoint
    // `in_lap` (0 .. per_lap() - 1): the track's pass rule (TrackGates).
    bool passes(int in_lap, double ax, double ay, double bx, double by) const {
        return gates_.passes(static_cast<std::size_t>(in_lap), ax, ay, bx, by);
    }

private:
    const Track& track_;
    TrackRoad road_;
    int laps_ = 1;
    int per_lap_ = 0;
    int total_ = 0;
    TrackGates gates_;
};

class Drive {
public:
    Drive(const RacePlan& race, DriveBlock& block)
        : race_(race), course_(race), measure_(race.track, race.laps), block_(block), rec_(block.record()) {}

    void run(const CarPlan& car, const fs::path& load_from, const fs::path& telemetry) {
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
        enter(Call::GetDescription);
        const std::string controller = clean_name(plugin_->description(), car.file.stem().string());
        copy_text(rec_.controller, sizeof rec_.controller, controller);
        after_call();
        enter(Call::Init);
        api.init();
        after_call();
        try {
            CleanupOnExit cleanup(*this);
            enter(Call::Reset);
            api.reset();
            after_call();
            if (!tune()) {
                cleanup.skip();
                return;
            }
            if (!telemetry.empty() && !telemetry_.open(telemetry, block_)) {
                fail(telemetry.string() + ": cannot create telemetry file: " + std::strerror(errno));
                return;
            }
            window_ = course_.waypoints();
            car_->place(race_.track.start_x, race_.track.start_y, race_.track.start_heading);
            record_state();
            for (long step = 0; step < race_.max_steps && !rec_.finished; ++step) {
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
        telemetry_.close();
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
            after_call();
            if (drive_.rec_.load_failed) drive_.enter(Call::Done);  // the drive's own error stays the result
        }
        CleanupOnExit(const CleanupOnExit&) = delete;
        CleanupOnExit& operator=(const CleanupOnExit&) = delete;
        void skip() { skipped_ = true; }

    private:
        Drive& drive_;
        bool skipped_ = false;
    };

    void enter(Call call) {
        rec_.call.store(static_cast<int>(call), std::memory_order_relaxed);
        rec_.calls.store(rec_.calls.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // What a call printed is in its log before the next call starts.
    static void after_call() {
#if defined(__GLIBC__)
        if (__fpending(stdout) == 0) return;  // nothing buffered, nothing to flush: the common case
#endif
        (void)std::fflush(stdout);
    }

    void fail(const std::string& message) {
        copy_text(rec_.error, sizeof rec_.error, message);
        rec_.load_failed = 1;
        enter(Call::Done);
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
        if (!out_.intact(sizeof(TUNING_PARAMETERS))) {
            rec_.overrun_call = static_cast<int>(Call::GetTuningParameters);
            return false;
        }
        rec_.torque_balance = tuning->torqueBalance;
        rec_.brake_balance = tuning->brakeBalance;
        CarParams params = race_.car;
        if (std::isfinite(rec_.torque_balance))
            params.torque_balance = std::clamp(double(rec_.torque_balance), 0.0, 1.0);
        if (std::isfinite(rec_.brake_balance)) params.brake_balance = std::clamp(double(rec_.brake_balance), 0.0, 1.0);
        car_.emplace(params);
        out_.refill();
        return true;
    }

    void record_state() {
        const CarState& s = car_->state();
        rec_.x = s.x;
        rec_.y = s.y;
        rec_.heading = s.heading_deg();
        rec_.speed = s.speed;
    }

    // One step; false when the plug-in wrote past its outputs.
    bool drive(long step) {
        const CarState& s = car_->state();
        const double t = static_cast<double>(step) * race_.dt;
        const double t_new = static_cast<double>(step + 1) * race_.dt;

        VEHICLE_CONTEXT ctx{};  // fresh each step; the reserved bytes stay zero
        ctx.x = static_cast<float>(s.x);
        ctx.y = static_cast<float>(s.y);
        ctx.heading = static_cast<float>(s.heading_deg());
        ctx.nWpCount = course_.total() - rec_.current;
        ctx.waypoints = window_.data() + rec_.current;
        ctx.bIsBlocked = s.blocked ? 1 : 0;

        // torque and steer keep the previous step's values; brakes start at 0.
        *out_.torque() = torque_;
        *out_.steer() = steer_;
        *out_.brakes() = 0.0f;
        rec_.step.store(step + 1, std::memory_order_relaxed);
        enter(Call::Progress);
        plugin_->api().progress(static_cast<float>(race_.dt), static_cast<float>(t_new), &ctx, out_.torque(),
                                out_.steer(), out_.brakes());
        after_call();
        if (!out_.near_intact(OutputBlock::kOutputs)) {
            rec_.overrun_call = static_cast<int>(Call::Progress);
            return false;
        }
        torque_ = *out_.torque();
        steer_ = *out_.steer();
        float brakes = *out_.brakes();

        ClampCounts& k = rec_.clamped;
        const ClampCounts before = k;
        Commands cmd;
        cmd.torque = applied(torque_, 0.0f, 1.0f, k.torque, k.non_finite);
        cmd.steer = applied(steer_, -1.0f, 1.0f, k.steer, k.non_finite);
        cmd.brakes = applied(brakes, 0.0f, 1.0f, k.brakes, k.non_finite);

        // The step's row, for the telemetry file and the trace, when either is kept.
        const bool tracing = race_.keep_trace && static_cast<std::size_t>(rec_.trace_count) < block_.trace_capacity();
        if (telemetry_.is_open() || tracing) {
            TelemetryRow row;
            row.t = t;
            row.x = s.x;
            row.y = s.y;
            row.heading = s.heading_deg();
            row.speed = s.speed;
            row.torque = cmd.torque;
            row.steer = cmd.steer;
            row.brakes = cmd.brakes;
            row.blocked = ctx.bIsBlocked;
            row.waypoint = rec_.current;
            row.wall_contact = s.wall_contact;
            row.slip = s.slip() * kDegreesPerRadian;
            row.distance = measure_.distance_at(rec_.current, s.x, s.y);
            row.clamped = (k.torque != before.torque ? TelemetryRow::kClampedTorque : 0u) |
                          (k.steer != before.steer ? TelemetryRow::kClampedSteer : 0u) |
                          (k.brakes != before.brakes ? TelemetryRow::kClampedBrakes : 0u) |
                          (k.non_finite != before.non_finite ? TelemetryRow::kNonFinite : 0u);
            if (telemetry_.is_open()) telemetry_.row(row);
            if (tracing) block_.trace()[rec_.trace_count++] = row;
        }

        ++rec_.steps;
        if (ctx.bIsBlocked) ++rec_.blocked_steps;
        rec_.blocked_at_end = ctx.bIsBlocked ? rec_.blocked_at_end + race_.dt : 0.0;

        const double old_x = s.x, old_y = s.y;
        car_->step(race_.dt, cmd, &course_.road());
        const CarState& n = car_->state();
        rec_.distance += std::hypot(n.x - old_x, n.y - old_y);
        rec_.top_speed = std::max(rec_.top_speed, n.speed);
        record_state();

        // The window moves by at most one per step.
        if (course_.passes(in_lap_, old_x, old_y, n.x, n.y)) {
            record_sector(t_new);
            ++rec_.current;
            if (++in_lap_ == course_.per_lap()) in_lap_ = 0;
            if (in_lap_ == 0 && static_cast<std::size_t>(rec_.lap_count) < block_.lap_capacity()) {
                double previous = 0.0;
                for (int i = 0; i < rec_.lap_count; ++i) previous += block_.lap_times()[i];
                block_.lap_times()[rec_.lap_count++] = t_new - previous;
            }
            if (rec_.current == course_.total()) {
                rec_.finished = 1;
                rec_.race_time = t_new;
                rec_.blocked_at_end = 0.0;
            }
        }
        return true;
    }

    // Passing waypoint rec_.current may end a sector: its time is measured
    // from the end of the one before (the start of the race for the first).
    void record_sector(double t_new) {
        const int sector = measure_.sector_ending_at(rec_.current);
        if (sector < 0) return;
        if (sector == 0) ++rec_.sector_laps;
        if (rec_.sector_laps == 0 || static_cast<std::size_t>(rec_.sector_count) >= block_.sector_capacity()) return;
        block_.sectors()[rec_.sector_count] = {t_new - rec_.last_split, rec_.sector_laps - 1};
        ++rec_.sector_count;
        rec_.last_split = t_new;
    }

    const RacePlan& race_;
    RaceCourse course_;
    Course measure_;  // distance along the course, sectors
    DriveBlock& block_;
    DriveRecord& rec_;
    std::optional<Plugin> plugin_;
    std::optional<Car> car_;
    std::vector<WAYPOINT> window_;  // this car's own copy of the race's waypoints
    OutputBlock out_;
    float torque_ = 0.0f, steer_ = 0.0f;  // the outputs as presented on the next call
    int in_lap_ = 0;                      // rec_.current within its lap, kept without a division per step
    TelemetryRows telemetry_;
};

}  // namespace

void drive_car(const RacePlan& race, const CarPlan& car, const fs::path& load_from, const fs::path& telemetry,
               DriveBlock& block) {
    Drive(race, block).run(car, load_from, telemetry);
}

}  // namespace detail
}  // namespace karvona::host

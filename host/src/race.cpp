/*
 * Runs a race between controller plug-ins in one process, in fixed time steps. run_race() builds a
 * Race, whose constructor checks the setup and prepares waypoints and gates; run() then loads the
 * plug-ins, starts the cars, lets those still racing take the same step in turn, and finally
 * cleans up. Within a step the controller reads the car's state and its waypoint window, its
 * outputs are bounded, the row is recorded and the car moves. A car that failed to load keeps its
 * error message and sits out the later phases.
 */
#include "karvona/host/race.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "karvona/host/course.h"
#include "karvona/host/path_component.h"
#include "karvona/loader/plugin.h"
#include "stdout_router.h"

namespace fs = std::filesystem;

namespace karvona::host {

using loader::ControllerApi;
using loader::Plugin;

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
    // Resuming behind the inserted text keeps a `to` that contains `from` from being replaced
    // again without end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// One output float as the host applies it: within [low, high], 0 when not finite.
double applied(float& raw, float low, float high, long& out_of_range, long& non_finite) {
    if (!std::isfinite(raw)) {
        ++non_finite;
        raw = 0.0f;  // what the controller is shown on its next call
        return 0.0;
    }
    // The controller's own value stays in raw and only the returned one is bounded: a torque of
    // 1.4 drives the car as 1.0, yet the controller finds 1.4 on its next call.
    if (raw < low || raw > high) {
        ++out_of_range;
        return std::clamp(raw, low, high);
    }
    return raw;
}

// One entrant from loading to clean-up. plugin stays empty when loading fails, and car is null
// until start_all(). torque and steer live here because the plug-in gets their addresses and they
// must last from step to step.
struct RaceCar {
    CarResult result;
    std::optional<Plugin> plugin;
    fs::path copy;              // private copy of the plug-in, removed at the end
    int log = -1;               // StdoutRouter index
    std::unique_ptr<Car> car;
    std::vector<WAYPOINT> window;  // this car's own copy of the race's waypoints
    int current = 0;            // waypoints passed = index of the current one
    float torque = 0.0f, steer = 0.0f, brakes = 0.0f;  // host-owned output floats
    bool racing = false;
    std::FILE* telemetry = nullptr;
    double last_split = 0.0;    // race time at which the last sector ended
};

std::string unique_label(const std::vector<RaceCar>& cars, const std::string& stem) {
    auto taken = [&](const std::string& label) {
        return std::any_of(cars.begin(), cars.end(), [&](const RaceCar& c) { return c.result.label == label; });
    };
    if (!taken(stem)) return stem;
    for (int n = 2;; ++n)
        if (!taken(stem + "-" + std::to_string(n))) return stem + "-" + std::to_string(n);
}

// The race's waypoints, lap after lap, followed by the course's continuation:
// the next lap's waypoints, at least KARVONA_MIN_READABLE_WAYPOINTS of them.
std::vector<WAYPOINT> race_waypoints(const Track& track, int laps) {
    const std::size_t per_lap = track.waypoints.size();
    const std::size_t tail = std::max<std::size_t>(per_lap, KARVONA_MIN_READABLE_WAYPOINTS);
    std::vector<WAYPOINT> list;
    list.reserve(per_lap * static_cast<std::size_t>(laps) + tail);
    // With 12 waypoints and 3 laps, entries 0 to 35 are the race and entry 36 is waypoint 0 again,
    // the start of the tail.
    for (std::size_t i = 0; i < per_lap * static_cast<std::size_t>(laps) + tail; ++i)
        list.push_back(track.waypoints[i % per_lap]);
    return list;
}

// Whether point p comes within `radius` of the segment a-b. The squared
// distance decides, except within a hair of the radius, where the distance
// itself does: the answer is always that of comparing the distance.
bool within_segment(double px, double py, double ax, double ay, double bx, double by, double radius) {
    const double dx = bx - ax, dy = by - ay, len_sq = dx * dx + dy * dy;
    // t is the nearest point's place along the segment; a car that stood still gives a zero length
    // and uses point a. For a (0,0), b (10,0) and p (13,4), t = 1.3 is clamped to 1 and the
    // distance is 5.
    double t = len_sq > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / len_sq : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
    const double dist_sq = ex * ex + ey * ey, radius_sq = radius * radius;
    if (dist_sq < radius_sq * (1.0 - 1e-9)) return true;
    if (dist_sq > radius_sq * (1.0 + 1e-9)) return false;
    return std::hypot(ex, ey) <= radius;
}

// Holds the state of one race. It refers to the setup, which must outlive it, and run() moves the
// results out, so it serves for a single run.
class Race {
public:
    explicit Race(const RaceSetup& setup)
        : setup_(setup), road_(setup.track), course_(setup.track, setup.laps > 0 ? setup.laps : setup.track.laps) {
        if (setup.plugins.empty()) throw std::runtime_error("a race needs at least one car");
        // Written as a negated comparison so that NaN is refused too; the time limit below is
        // tested the same way.
        if (!(setup.dt > 0.0) || !std::isfinite(setup.dt)) throw std::runtime_error("the time step must be above 0");
        if (setup.track.waypoints.size() < 2) throw std::runtime_error(setup.track.name + ": too few waypoints");
        laps_ = setup.laps > 0 ? setup.laps : setup.track.laps;
        max_time_ = setup.max_time > 0.0 ? setup.max_time : automatic_time_limit(setup.track, laps_);
        if (!(max_time_ >= setup.dt)) throw std::runtime_error("the time limit is shorter than one time step");
        // Multiplied as doubles, so a huge lap count is measured before the int product for total_
        // is formed.
        if (static_cast<double>(setup.track.waypoints.size()) * std::max(laps_, 1) > double(kMaxRaceWaypoints))
            throw std::runtime_error(setup.track.name + ": a race may have at most " +
                                     std::to_string(kMaxRaceWaypoints) + " waypoints");
        per_lap_ = static_cast<int>(setup.track.waypoints.size());
        total_ = per_lap_ * laps_;
        waypoints_ = race_waypoints(setup.track, laps_);
        make_gates();
    }

    RaceResult run() {
        load_all();
        start_all();
        // A quotient that rounding leaves a hair above a whole number must not cost an extra step:
        // 600.0000000001 gives 600, while 600.5 gives 601.
        const long max_steps = static_cast<long>(std::ceil(max_time_ / setup_.dt - 1e-9));
        long step = 0;
        for (; step < max_steps && any_racing(); ++step) {
            for (std::size_t i = 0; i < cars_.size(); ++i)
                if (cars_[i].racing) drive(cars_[i], step);
        }
        finish_all(step);
        RaceResult result;
        result.track = setup_.track.name;
        result.laps = laps_;
        result.dt = setup_.dt;
        result.max_time = max_time_;
        result.duration = static_cast<double>(step) * setup_.dt;
        result.sector_ends = course_.sector_ends();
        for (RaceCar& c : cars_) result.cars.push_back(std::move(c.result));
        return result;
    }

private:
    bool any_racing() const {
        return std::any_of(cars_.begin(), cars_.end(), [](const RaceCar& c) { return c.racing; });
    }

    // Has to precede the calls into a car's plug-in, or the output lands in the log of the car
    // routed before. A log of -1 leaves the routing as it is.
    void route(const RaceCar& c) {
        if (c.log >= 0) router_.route(c.log);
    }

    void load_all() {
        if (!setup_.log_dir.empty()) fs::create_directories(setup_.log_dir);
        if (!setup_.telemetry_dir.empty()) fs::create_directories(setup_.telemetry_dir);
        cars_.reserve(setup_.plugins.size());
        for (std::size_t i = 0; i < setup_.plugins.size(); ++i) {
            const fs::path& file = setup_.plugins[i];
            const std::string name = i < setup_.labels.size() && !setup_.labels[i].empty() ? setup_.labels[i]
                                                                                           : file.stem().string();
            cars_.emplace_back();
            RaceCar& c = cars_.back();
            c.result.file = file.string();
            c.result.label = unique_label(cars_, name);
            c.result.waypoints_total = total_;
            fs::path load_from = file;
            try {
                if (!setup_.log_dir.empty()) {
                    const fs::path dir = setup_.log_dir / path_component(c.result.label);
                    fs::create_directories(dir);
                    c.log = router_.add(dir / "stdout.log");
                    c.result.log_file = (dir / "stdout.log").string();
                    std::error_code ec;
                    if (fs::is_regular_file(file, ec)) {
                        // The folder is named after the car's unique label, so that cars entered
                        // with the same file do not share a copy. Something that is not a regular
                        // file is loaded from where it is.
                        c.copy = dir / file.filename();
                        fs::copy_file(file, c.copy, fs::copy_options::overwrite_existing);
                        load_from = c.copy;
                    }
                }
                route(c);
                c.plugin.emplace(Plugin::load(load_from));
            } catch (const std::exception& e) {
                std::string message = e.what();
                if (!c.copy.empty()) replace_all(message, c.copy.string(), file.string());
                c.result.error = message;
                c.result.controller = file.stem().string();
                continue;
            }
            c.result.controller = clean_name(c.plugin->description(), file.stem().string());
        }
    }

    void start_all() {
        for (RaceCar& c : cars_) {
            if (!c.plugin) continue;
            const ControllerApi& api = c.plugin->api();
            route(c);
            api.init();
            api.reset();
            // A controller may leave a value unwritten: the car's defaults stay.
            TUNING_PARAMETERS tuning{static_cast<float>(setup_.car.torque_balance),
                                     static_cast<float>(setup_.car.brake_balance)};
            api.get_tuning_parameters(&tuning);
            // The result keeps the figures as the controller gave them; the car gets bounded ones.
            // A balance of 1.3 is reported as 1.3 and driven as 1.0, and a NaN leaves the setup's
            // value in place.
            c.result.torque_balance = tuning.torqueBalance;
            c.result.brake_balance = tuning.brakeBalance;
            CarParams params = setup_.car;
            if (std::isfinite(tuning.torqueBalance))
                params.torque_balance = std::clamp(double(tuning.torqueBalance), 0.0, 1.0);
            if (std::isfinite(tuning.brakeBalance))
                params.brake_balance = std::clamp(double(tuning.brakeBalance), 0.0, 1.0);
            c.car = std::make_unique<Car>(params);
            c.car->place(setup_.track.start_x, setup_.track.start_y, setup_.track.start_heading);
            // A plug-in gets a pointer into this copy, so anything it writes there reaches neither
            // the other cars nor waypoints_, by which passes() judges.
            c.window = waypoints_;
            if (setup_.keep_trace) c.result.trace.reserve(static_cast<std::size_t>(max_time_ / setup_.dt) + 1);
            open_telemetry(c);
            c.racing = true;
        }
    }

    void open_telemetry(RaceCar& c) {
        if (setup_.telemetry_dir.empty()) return;
        const fs::path file =
            setup_.telemetry_dir / (path_component(setup_.track.name + "_" + c.result.label) + ".csv");
        c.telemetry = std::fopen(file.string().c_str(), "w");
        if (c.telemetry == nullptr) throw std::runtime_error(file.string() + ": cannot create telemetry file");
        c.result.telemetry_file = file.string();
        // The columns must stay in step with the fprintf in drive(), which writes the values in
        // this order.
        std::fputs("t,x,y,heading,speed,torque,steer,brakes,blocked,waypoint,wall_contact,slip,distance\n",
                   c.telemetry);
    }

    // One step of one car: ask the controller, bound and record its commands, move the car, then
    // test the current waypoint. The row pairs the state before the move with the commands given
    // for it, stamped with the step's start, whereas the controller is told the time at its end.
    void drive(RaceCar& c, long step) {
        const CarState& s = c.car->state();
        const double t = static_cast<double>(step) * setup_.dt;
        const double t_new = static_cast<double>(step + 1) * setup_.dt;

        VEHICLE_CONTEXT ctx{};  // fresh each step; the reserved bytes stay zero
        ctx.x = static_cast<float>(s.x);
        ctx.y = static_cast<float>(s.y);
        ctx.heading = static_cast<float>(s.heading_deg());
        // The count and pointer advance together: of 36 waypoints with 10 passed, the controller
        // sees 26 starting at entry 10. Entries of the tail lie behind them and can be read as
        // well.
        ctx.nWpCount = total_ - c.current;
        ctx.waypoints = c.window.data() + c.current;
        ctx.bIsBlocked = s.blocked ? 1 : 0;

        // torque and steer keep the previous step's values; brakes start at 0.
        c.brakes = 0.0f;
        route(c);
        c.plugin->api().progress(static_cast<float>(setup_.dt), static_cast<float>(t_new), &ctx, &c.torque,
                                 &c.steer, &c.brakes);

        ClampCounts& k = c.result.clamped;
        const ClampCounts before = k;
        Commands cmd;
        cmd.torque = applied(c.torque, 0.0f, 1.0f, k.torque, k.non_finite);
        cmd.steer = applied(c.steer, -1.0f, 1.0f, k.steer, k.non_finite);
        cmd.brakes = applied(c.brakes, 0.0f, 1.0f, k.brakes, k.non_finite);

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
        row.waypoint = c.current;
        row.wall_contact = s.wall_contact;
        row.slip = s.slip() * kDegreesPerRadian;
        row.distance = course_.distance_at(c.current, s.x, s.y);
        row.clamped = (k.torque != before.torque ? TelemetryRow::kClampedTorque : 0u) |
                      (k.steer != before.steer ? TelemetryRow::kClampedSteer : 0u) |
                      (k.brakes != before.brakes ? TelemetryRow::kClampedBrakes : 0u) |
                      (k.non_finite != before.non_finite ? TelemetryRow::kNonFinite : 0u);
        if (c.telemetry != nullptr)
            std::fprintf(c.telemetry, "%.6f,%.4f,%.4f,%.3f,%.4f,%.4f,%.4f,%.4f,%d,%d,%d,%.3f,%.3f\n", row.t, row.x,
                         row.y, row.heading, row.speed, row.torque, row.steer, row.brakes, row.blocked, row.waypoint,
                         row.wall_contact ? 1 : 0, row.slip, row.distance);
        if (setup_.keep_trace) c.result.trace.push_back(row);

        CarResult& r = c.result;
        ++r.steps;
        if (ctx.bIsBlocked) ++r.blocked_steps;
        // Measures the blockage still lasting: 50 blocked steps of 0.01 s give 0.5, and the first
        // free step puts it back to 0.
        r.blocked_at_end = ctx.bIsBlocked ? r.blocked_at_end + setup_.dt : 0.0;

        const double old_x = s.x, old_y = s.y;
        c.car->step(setup_.dt, cmd, &road_);
        const CarState& n = c.car->state();
        r.distance += std::hypot(n.x - old_x, n.y - old_y);
        r.top_speed = std::max(r.top_speed, n.speed);

        // The window moves by at most one per step.
        if (passes(c.current, old_x, old_y, n.x, n.y)) {
            // Has to come before the increment, since it looks up the waypoint just passed by
            // c.current.
            record_sector(c, t_new);
            ++c.current;
            r.waypoints_passed = c.current;
            // With 12 waypoints a lap, laps end at 12, 24 and so on. A lap's time is the race time
            // less the laps before: 120 after laps of 40 and 38 gives 42.
            if (c.current % per_lap_ == 0) {
                double previous = 0.0;
                for (double lap : r.lap_times) previous += lap;
                r.lap_times.push_back(t_new - previous);
            }
            if (c.current == total_) {
                r.finished = true;
                r.race_time = t_new;
                r.blocked_at_end = 0.0;
                c.racing = false;
            }
        }
    }

    // Passing waypoint c.current may end a sector: its time is measured from
    // the end of the one before (the start of the race for the first).
    void record_sector(RaceCar& c, double t_new) {
        const int sector = course_.sector_ending_at(c.current);
        if (sector < 0) return;
        std::vector<std::vector<double>>& laps = c.result.sector_times;
        // Sector 0 opens a new lap; the later ones join it. With the last split at 12.4, a sector
        // ending at 20.0 took 7.6.
        if (sector == 0) laps.emplace_back();
        if (laps.empty()) return;
        laps.back().push_back(t_new - c.last_split);
        c.last_split = t_new;
    }

    // A waypoint is passed when the car's path in this step comes within the
    // pass radius of it, or crosses its gate: the line through it square to
    // the course there (the mean of the legs into and out of it), up to one
    // road width to either side. The gate catches a car that runs wide of a
    // waypoint, or hugs the inside of a corner, instead of leaving it to
    // circle for ever.
    bool passes(int index, double ax, double ay, double bx, double by) const {
        const WAYPOINT& w = waypoints_[static_cast<std::size_t>(index)];
        if (within_segment(w.x, w.y, ax, ay, bx, by, setup_.track.pass_radius)) return true;
        const Gate& g = gates_[static_cast<std::size_t>(index % per_lap_)];
        const double before = (ax - w.x) * g.nx + (ay - w.y) * g.ny;
        const double after = (bx - w.x) * g.nx + (by - w.y) * g.ny;
        // Counts a crossing along the course and not one backwards. Ending exactly on the line
        // counts as across.
        if (!(before < 0.0 && after >= 0.0)) return false;
        // The share of the step at which the line is met: from -2 to 3 gives 0.4. The crossing
        // point's offset along the gate is then compared with the road width.
        const double f = before / (before - after);
        const double cx = ax + f * (bx - ax) - w.x, cy = ay + f * (by - ay) - w.y;
        return std::fabs(cx * -g.ny + cy * g.nx) <= setup_.track.road_width;
    }

    void make_gates() {
        const auto& wps = setup_.track.waypoints;
        const std::size_t m = wps.size();
        for (std::size_t j = 0; j < m; ++j) {
            // Adding m before subtracting 1 keeps the unsigned index from wrapping below zero;
            // waypoint 0 takes the last one as its predecessor, also on the first lap.
            const WAYPOINT& prev = wps[(j + m - 1) % m];
            const WAYPOINT& here = wps[j];
            const WAYPOINT& next = wps[(j + 1) % m];
            double ix = double(here.x) - prev.x, iy = double(here.y) - prev.y;
            double ox = double(next.x) - here.x, oy = double(next.y) - here.y;
            const double il = std::hypot(ix, iy), ol = std::hypot(ox, oy);
            // Adding unit vectors gives both legs the same weight whatever their length: east then
            // north faces north-east, about (0.71, 0.71).
            double nx = ix / il + ox / ol, ny = iy / il + oy / ol;
            double nl = std::hypot(nx, ny);
            if (nl < 1e-9) {  // the course turns straight back: the gate faces the way in
                nx = ix / il;
                ny = iy / il;
                nl = 1.0;
            }
            gates_.push_back({nx / nl, ny / nl});
        }
    }

    void finish_all(long steps) {
        for (RaceCar& c : cars_) {
            if (c.plugin) {
                route(c);
                c.plugin->api().cleanup();
            }
        }
        // After the last cleanup(), so that what the plug-ins print there still reaches their
        // logs.
        router_.restore();
        for (RaceCar& c : cars_) {
            CarResult& r = c.result;
            const double driven = r.finished ? r.race_time : static_cast<double>(steps) * setup_.dt;
            if (c.plugin) r.mean_speed = driven > 0.0 ? r.distance / driven : 0.0;
            if (c.telemetry != nullptr) std::fclose(c.telemetry);
            c.telemetry = nullptr;
            // Unloading comes before the removal, because Windows does not delete a library that
            // is in use. The error code keeps a failed removal from throwing.
            c.plugin.reset();
            if (!c.copy.empty()) {
                std::error_code ec;
                fs::remove(c.copy, ec);
            }
        }
    }

    const RaceSetup& setup_;
    TrackRoad road_;
    Course course_;
    int laps_ = 1;
    double max_time_ = 0.0;
    int per_lap_ = 0;
    int total_ = 0;
    std::vector<WAYPOINT> waypoints_;
    struct Gate {
        double nx, ny;  // unit normal of the gate line, pointing along the course
    };
    std::vector<Gate> gates_;  // one per waypoint of a lap
    std::vector<RaceCar> cars_;
    detail::StdoutRouter router_;
};

}  // namespace

// Allows 30 s plus the whole distance at 5 units per second, up to the cap: an approach of 50 and
// 3 laps of 1000 give 30 + 3050 / 5 = 640 s.
double automatic_time_limit(const Track& track, int laps) {
    return std::min(kMaxAutomaticTimeLimit,
                    30.0 + (track.approach_length() + track.lap_length() * std::max(laps, 1)) / 5.0);
}

RaceResult run_race(const RaceSetup& setup) { return Race(setup).run(); }

}  // namespace karvona::host

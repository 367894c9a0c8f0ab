/*
 * Flattens one race and one of its cars into a byte string and rebuilds them from it. plan_fields
 * fixes the order of the single fields for both directions; plan_bytes and read_plan then each
 * handle the waypoints and the parameters, with a count before each list, and must be changed
 * together. Numbers travel as their bytes in memory, so both sides need the same type layouts. The
 * reader checks lengths against the bytes left before it allocates.
 */
#include "plan_codec.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace fs = std::filesystem;

namespace karvona::host::detail {

namespace {

using PathChar = fs::path::value_type;

class PlanWriter {
public:
    template <typename T>
    void pod(const T& value) {
        // Raw bytes can stand for the value only if the type is trivially copyable; a string
        // passed here by mistake fails to compile.
        static_assert(std::is_trivially_copyable_v<T>);
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void text(const std::string& s) {
        pod(static_cast<std::uint64_t>(s.size()));
        bytes_.append(s);
    }
    void path(const fs::path& p) {
        const fs::path::string_type& native = p.native();
        // The count is in native characters, not bytes: with a two-byte wchar_t, as on Windows,
        // "ab" is a count of 2 followed by 4 bytes.
        pod(static_cast<std::uint64_t>(native.size()));
        bytes_.append(reinterpret_cast<const char*>(native.data()), native.size() * sizeof(PathChar));
    }
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Walks a buffer it does not own; the bytes must stay alive while it reads.
class PlanReader {
public:
    PlanReader(const char* data, std::size_t size) : at_(data), end_(data + size) {}
    template <typename T>
    void pod(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        // Copied with memcpy because a value may start at an address not aligned for its type: a
        // 3-byte text before it is enough.
        std::memcpy(&value, take(sizeof value), sizeof value);
    }
    void text(std::string& s) {
        std::uint64_t n = 0;
        pod(n);
        const char* from = take(n);
        s.assign(from, static_cast<std::size_t>(n));
    }
    void path(fs::path& p) {
        std::uint64_t n = 0;
        pod(n);
        // The length is checked against what is left before anything is allocated for it.
        if (n > static_cast<std::uint64_t>(end_ - at_) / sizeof(PathChar)) cut_short();
        fs::path::string_type native(static_cast<std::size_t>(n), PathChar{});
        if (n > 0) std::memcpy(native.data(), take(n * sizeof(PathChar)), native.size() * sizeof(PathChar));
        p = fs::path(std::move(native));
    }
    std::uint64_t left() const { return static_cast<std::uint64_t>(end_ - at_); }

private:
    [[noreturn]] static void cut_short() { throw std::runtime_error("the car's plan is cut short"); }
    const char* take(std::uint64_t n) {
        // Checked before at_ moves, so at_ stays within the buffer.
        if (n > left()) cut_short();
        const char* from = at_;
        at_ += n;
        return from;
    }
    const char* at_;
    const char* end_;
};

// Every field the car's process reads, in one order for the writer and the
// reader; the waypoints follow.
template <typename Coder, typename Race, typename Car>
void plan_fields(Coder& c, Race& race, Car& car) {
    c.text(race.track.name);
    c.text(race.track.description);
    c.text(race.track.source);
    c.pod(race.track.start_x);
    c.pod(race.track.start_y);
    c.pod(race.track.start_heading);
    c.pod(race.track.pass_radius);
    c.pod(race.track.road_width);
    c.pod(race.track.laps);
    c.pod(race.car);
    c.pod(race.laps);
    c.pod(race.dt);
    c.pod(race.max_time);
    c.pod(race.max_steps);
    c.pod(race.waypoints_total);
    c.pod(race.keep_trace);
    c.pod(race.strict);
    c.text(car.label);
    c.path(car.file);
    c.path(car.folder);
    c.path(car.load_from);
    c.path(car.stdout_log);
    c.path(car.stderr_log);
    c.path(car.telemetry);
}

}  // namespace

// The car comes from the argument; race.cars is not written.
std::string plan_bytes(const RacePlan& race, const CarPlan& car) {
    PlanWriter w;
    plan_fields(w, race, car);
    w.pod(static_cast<std::uint64_t>(race.track.waypoints.size()));
    for (const WAYPOINT& p : race.track.waypoints) w.pod(p);
    w.pod(static_cast<std::uint64_t>(car.parameters.size()));
    for (const Parameter& p : car.parameters) {
        w.text(p.name);
        w.pod(p.value);
    }
    return w.take();
}

RacePlan read_plan(const char* data, std::size_t size) {
    PlanReader r(data, size);
    RacePlan race;
    CarPlan car;
    plan_fields(r, race, car);
    std::uint64_t n = 0;
    r.pod(n);
    if (n > r.left() / sizeof(WAYPOINT)) throw std::runtime_error("the car's plan is cut short");
    race.track.waypoints.resize(static_cast<std::size_t>(n));
    for (WAYPOINT& p : race.track.waypoints) r.pod(p);
    r.pod(n);
    // A parameter takes at least 16 bytes, 8 for its name's length and 8 for its value, so with 40
    // bytes left a count of 3 is refused before the resize.
    if (n > r.left() / (sizeof(std::uint64_t) + sizeof(double)))
        throw std::runtime_error("the car's plan is cut short");
    car.parameters.resize(static_cast<std::size_t>(n));
    for (Parameter& p : car.parameters) {
        r.text(p.name);
        r.pod(p.value);
    }
    race.cars.push_back(std::move(car));
    return race;
}

}  // namespace karvona::host::detail

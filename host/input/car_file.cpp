// Car files: one JSON object whose keys are the fields of CarParams.
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "input_file.h"
#include "json_input.h"
#include "karvona/host/car.h"
#include "karvona/host/number_text.h"

namespace karvona::host {

namespace {

// The valid range of a value: from `low` (excluded when `above`) to `high`.
struct Range {
    // `high` itself is valid in either case; `above` only decides about `low`.
    double low, high;
    bool above;
};

constexpr Range kFraction{0.0, 1.0, false};
constexpr Range kDegrees90{0.0, 90.0, false};

// One row ties a JSON key to its member and its valid range. Reading, writing and the error
// messages all work from these rows, so a member of CarParams without a row is neither read nor
// written, and its key is refused as unknown.
struct Field {
    const char* key;
    double CarParams::*member;
    Range range;
};

// Physical bounds, wide around the reference car: a wheelbase of 1e-300 or
// a lock of 90 degrees would make the yaw rate infinite.
const Field kFields[] = {
    {"wheelbase", &CarParams::wheelbase, {0.1, 100.0, false}},
    {"max_steer_deg", &CarParams::max_steer_deg, {0.0, 80.0, true}},
    {"accel", &CarParams::accel, {0.0, 1000.0, true}},
    {"top_speed", &CarParams::top_speed, {0.0, 1000.0, true}},
    {"coast_decel", &CarParams::coast_decel, {0.0, 100.0, false}},
    {"traction", &CarParams::traction, {0.0, 1000.0, true}},
    {"ideal_torque_balance", &CarParams::ideal_torque_balance, kFraction},
    {"brake_decel_max", &CarParams::brake_decel_max, {0.0, 1000.0, true}},
    {"brake_decel_min", &CarParams::brake_decel_min, {0.0, 1000.0, false}},
    {"ideal_brake_balance", &CarParams::ideal_brake_balance, kFraction},
    {"grip", &CarParams::grip, {0.0, 1000.0, true}},
    {"slide_grip", &CarParams::slide_grip, {0.0, 1000.0, true}},
    {"skid_angle_deg", &CarParams::skid_angle_deg, kDegrees90},
    {"skid_exit_deg", &CarParams::skid_exit_deg, kDegrees90},
    {"max_slip_deg", &CarParams::max_slip_deg, kDegrees90},
    {"oversteer", &CarParams::oversteer, kFraction},
    {"slip_recovery", &CarParams::slip_recovery, {0.0, 100.0, true}},
    {"scrub", &CarParams::scrub, {0.0, 100.0, false}},
    {"wall_friction", &CarParams::wall_friction, {0.0, 10.0, false}},
    {"wall_rebound", &CarParams::wall_rebound, {0.0, 0.5, false}},
    {"wall_drag", &CarParams::wall_drag, {0.0, 1000.0, false}},
    {"wall_align_deg", &CarParams::wall_align_deg, {0.0, 3600.0, false}},
    {"wall_align_speed", &CarParams::wall_align_speed, {0.0, 100.0, false}},
    {"impact_speed", &CarParams::impact_speed, {0.0, 1000.0, false}},
    {"damage_limit", &CarParams::damage_limit, {0.0, 1e9, false}},
    {"block_speed", &CarParams::block_speed, {0.0, 100.0, false}},
    {"stop_speed", &CarParams::stop_speed, {0.0, 100.0, false}},
    {"stop_time", &CarParams::stop_time, {0.0, 3600.0, true}},
    {"torque_balance", &CarParams::torque_balance, kFraction},
    {"brake_balance", &CarParams::brake_balance, kFraction},
};

// For max_steer_deg this gives "a number above 0 and at most 80", for coast_decel "a number from 0
// to 100".
std::string range_text(const Range& range) {
    if (range.above) return "a number above " + number_text(range.low) + " and at most " + number_text(range.high);
    return "a number from " + number_text(range.low) + " to " + number_text(range.high);
}

// NaN compares false with everything, so it would pass the test against `high`; isfinite stops it
// first. A value of 0 is refused for accel, whose range excludes its low end, and accepted for
// scrub.
bool in_range(double v, const Range& range) {
    if (!std::isfinite(v) || v > range.high) return false;
    return range.above ? v > range.low : v >= range.low;
}

}  // namespace

CarParams parse_car(const std::string& text, const std::string& source) {
    const nlohmann::json doc = detail::parse_json_input(text, source);
    if (!doc.is_object()) throw std::runtime_error(source + ": a car file is one JSON object");

    // Starts from the defaults, so a file needs to name only the fields it changes, and an empty
    // object gives the default car.
    CarParams params;
    for (const auto& [key, value] : doc.items()) {
        const Field* field = nullptr;
        for (const Field& f : kFields)
            if (key == f.key) field = &f;
        // Refusing unknown keys keeps a misspelt one from silently leaving its field at the
        // default.
        if (field == nullptr) throw std::runtime_error(source + ": unknown key \"" + key + "\"");
        // The type is tested first because get<double> throws the library's own exception on a
        // string or null, which would name neither the file nor the key.
        if (!value.is_number() || !in_range(value.get<double>(), field->range))
            throw std::runtime_error(source + ": \"" + key + "\" must be " + range_text(field->range));
        params.*(field->member) = value.get<double>();
    }
    // Checked after the loop because keys come in any order and either value may be a default: a
    // file that sets only the minimum can still conflict. Equal values pass.
    if (params.brake_decel_min > params.brake_decel_max)
        throw std::runtime_error(source + ": \"brake_decel_min\" is above \"brake_decel_max\"");
    if (params.skid_exit_deg > params.skid_angle_deg)
        throw std::runtime_error(source + ": \"skid_exit_deg\" is above \"skid_angle_deg\"");
    return params;
}

// The path doubles as the source, so that every message about the content names the file.
CarParams load_car_file(const std::string& path) { return parse_car(detail::read_input_file(path, "car"), path); }

// ordered_json keeps the keys in the order of kFields, where plain json would sort them by name. A
// field that is not finite would come out as null, which parse_car refuses.
std::string car_to_json(const CarParams& params) {
    nlohmann::ordered_json doc;
    for (const Field& f : kFields) doc[f.key] = params.*(f.member);
    return doc.dump(2) + "\n";
}

}  // namespace karvona::host

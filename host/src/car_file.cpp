// Car files: one JSON object whose keys are the fields of CarParams.
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "karvona/host/car.h"

namespace karvona::host {

namespace {

// The limits a single value can have. Relations between two fields are checked separately at the
// end of parse_car.
enum class Range { Positive, NonNegative, Fraction };

// Ties a JSON key to a member of CarParams through a pointer to member, so one loop can read or
// write any field without code of its own.
struct Field {
    const char* key;
    double CarParams::*member;
    Range range;
};

// parse_car and car_to_json both work from this table, so a new parameter needs one row here to be
// read and written. The order of the rows is the order of the keys that car_to_json prints.
const Field kFields[] = {
    {"wheelbase", &CarParams::wheelbase, Range::Positive},
    {"max_steer_deg", &CarParams::max_steer_deg, Range::Positive},
    {"accel", &CarParams::accel, Range::Positive},
    {"top_speed", &CarParams::top_speed, Range::Positive},
    {"coast_decel", &CarParams::coast_decel, Range::NonNegative},
    {"traction", &CarParams::traction, Range::Positive},
    {"ideal_torque_balance", &CarParams::ideal_torque_balance, Range::Fraction},
    {"brake_decel_max", &CarParams::brake_decel_max, Range::Positive},
    {"brake_decel_min", &CarParams::brake_decel_min, Range::NonNegative},
    {"ideal_brake_balance", &CarParams::ideal_brake_balance, Range::Fraction},
    {"grip", &CarParams::grip, Range::Positive},
    {"slide_grip", &CarParams::slide_grip, Range::Positive},
    {"skid_angle_deg", &CarParams::skid_angle_deg, Range::NonNegative},
    {"skid_exit_deg", &CarParams::skid_exit_deg, Range::NonNegative},
    {"max_slip_deg", &CarParams::max_slip_deg, Range::NonNegative},
    {"oversteer", &CarParams::oversteer, Range::NonNegative},
    {"slip_recovery", &CarParams::slip_recovery, Range::Positive},
    {"scrub", &CarParams::scrub, Range::NonNegative},
    {"wall_friction", &CarParams::wall_friction, Range::NonNegative},
    {"wall_drag", &CarParams::wall_drag, Range::NonNegative},
    {"wall_align_deg", &CarParams::wall_align_deg, Range::NonNegative},
    {"block_speed", &CarParams::block_speed, Range::NonNegative},
    {"stop_speed", &CarParams::stop_speed, Range::NonNegative},
    {"stop_time", &CarParams::stop_time, Range::Positive},
    {"torque_balance", &CarParams::torque_balance, Range::Fraction},
    {"brake_balance", &CarParams::brake_balance, Range::Fraction},
};

const char* range_text(Range range) {
    switch (range) {
        case Range::Positive: return "a number above 0";
        case Range::NonNegative: return "a number of 0 or more";
        case Range::Fraction: return "a number from 0 to 1";
    }
    return "a number";
}

// The test for finite values comes first because infinity would otherwise pass as Positive or
// NonNegative.
bool in_range(double v, Range range) {
    if (!std::isfinite(v)) return false;
    switch (range) {
        case Range::Positive: return v > 0.0;
        case Range::NonNegative: return v >= 0.0;
        case Range::Fraction: return v >= 0.0 && v <= 1.0;
    }
    return false;
}

}  // namespace

CarParams parse_car(const std::string& text, const std::string& source) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        throw std::runtime_error(source + ": not valid JSON: " + e.what());
    }
    // Text such as `[]` or `3` is valid JSON and gets past the parser, but has no keys to match
    // against the table.
    if (!doc.is_object()) throw std::runtime_error(source + ": a car file is one JSON object");

    // Keys missing from the file keep the defaults of CarParams, so a file may hold just the
    // values it changes, and `{}` gives the default car.
    CarParams params;
    for (const auto& [key, value] : doc.items()) {
        const Field* field = nullptr;
        for (const Field& f : kFields)
            if (key == f.key) field = &f;
        // An unknown key is an error, so a misspelt name cannot silently leave the default in
        // force.
        if (field == nullptr) throw std::runtime_error(source + ": unknown key \"" + key + "\"");
        // is_number() has to come first: get<double>() throws the library's own type error on a
        // string, and the message naming the file and key would be lost.
        if (!value.is_number() || !in_range(value.get<double>(), field->range))
            throw std::runtime_error(source + ": \"" + key + "\" must be " + range_text(field->range));
        params.*(field->member) = value.get<double>();
    }
    // These two checks wait until all keys are read, since they need the final values of both
    // fields. A file that sets only brake_decel_min is compared with the default brake_decel_max.
    // Equal values pass.
    if (params.brake_decel_min > params.brake_decel_max)
        throw std::runtime_error(source + ": \"brake_decel_min\" is above \"brake_decel_max\"");
    if (params.skid_exit_deg > params.skid_angle_deg)
        throw std::runtime_error(source + ": \"skid_exit_deg\" is above \"skid_angle_deg\"");
    return params;
}

CarParams load_car_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open car file");
    std::ostringstream text;
    // An empty file leaves the text empty, which parse_car then reports as invalid JSON under this
    // path.
    text << in.rdbuf();
    return parse_car(text.str(), path);
}

// Writes every field, including those left at their defaults, with ordered_json keeping the order
// of the table; the text can be fed back to parse_car.
std::string car_to_json(const CarParams& params) {
    nlohmann::ordered_json doc;
    for (const Field& f : kFields) doc[f.key] = params.*(f.member);
    return doc.dump(2) + "\n";
}

}  // namespace karvona::host

/*
 * Reads track descriptions from JSON, checks them and fills in what they leave out. load_track is
 * the way in by name or path: it looks among the built-in tracks first and otherwise reads a file,
 * and both routes go through parse_track, so built-in texts obey the same rules as files. The
 * first broken rule ends parsing with a std::runtime_error that names the source and usually the
 * place in it. Built-in tracks are parsed once and then shared by the lookup functions.
 */
#include "karvona/host/track.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "builtin_track_texts.h"

namespace karvona::host {

namespace {

using nlohmann::json;
constexpr double kPi = 3.14159265358979323846;

// Builds messages such as "oval.json: start.x: expected a number, found string"; an empty `where`
// drops the middle part. Being noreturn, it lets callers use a value straight after the check that
// guards it.
[[noreturn]] void fail(const std::string& source, const std::string& where, const std::string& what) {
    throw std::runtime_error(source + ": " + (where.empty() ? "" : where + ": ") + what);
}

std::string type_name(const json& value) { return value.type_name(); }

// The kind is tested before get, so a wrong value is reported with its place in the document
// instead of as a library exception.
double number(const json& value, const std::string& source, const std::string& where) {
    if (!value.is_number()) fail(source, where, "expected a number, found " + type_name(value));
    double v = value.get<double>();
    if (!std::isfinite(v)) fail(source, where, "expected a finite number");
    return v;
}

// Only a missing key yields the fallback. A key that is present but null, zero or negative is an
// error.
double positive(const json& doc, const char* key, double fallback, const std::string& source) {
    if (!doc.contains(key)) return fallback;
    double v = number(doc[key], source, key);
    if (v <= 0.0) fail(source, key, "must be above 0");
    return v;
}

// Accepts an array or an object. has_heading tells a written heading of 0 from a missing one,
// since wp.heading is 0 in both cases; parse_track uses it to decide which headings to work out.
WAYPOINT parse_waypoint(const json& item, const std::string& source, const std::string& where,
                        bool& has_heading) {
    WAYPOINT wp{};
    has_heading = false;
    if (item.is_array()) {
        // The size must be checked before indexing, because operator[] on a const json array does
        // no bounds check of its own.
        if (item.size() < 2 || item.size() > 3)
            fail(source, where, "expected [x, y] or [x, y, heading], found " + std::to_string(item.size()) +
                                    " values");
        wp.x = static_cast<float>(number(item[0], source, where + "[0]"));
        wp.y = static_cast<float>(number(item[1], source, where + "[1]"));
        if (item.size() == 3) {
            wp.heading = static_cast<float>(number(item[2], source, where + "[2]"));
            has_heading = true;
        }
    } else if (item.is_object()) {
        // Refusing other keys means a misspelt "heading" is reported rather than silently replaced
        // by a computed one.
        for (const auto& [key, value] : item.items())
            if (key != "x" && key != "y" && key != "heading")
                fail(source, where, "unknown key \"" + key + "\"");
        if (!item.contains("x") || !item.contains("y")) fail(source, where, "needs \"x\" and \"y\"");
        wp.x = static_cast<float>(number(item["x"], source, where + ".x"));
        wp.y = static_cast<float>(number(item["y"], source, where + ".y"));
        if (item.contains("heading")) {
            wp.heading = static_cast<float>(number(item["heading"], source, where + ".heading"));
            has_heading = true;
        }
    } else {
        fail(source, where, "expected [x, y] or {\"x\": ..., \"y\": ...}, found " + type_name(item));
    }
    return wp;
}

// Degrees counterclockwise from the positive x axis, between -180 and 180: from (0, 0) to (0, 5)
// is 90, and to (0, -5) is -90.
double bearing_deg(double ax, double ay, double bx, double by) {
    return std::atan2(by - ay, bx - ax) * 180.0 / kPi;
}

std::string strip_exception_id(const std::string& message) {
    // nlohmann's messages start with "[json.exception.parse_error.101] ".
    if (!message.empty() && message[0] == '[') {
        auto end = message.find("] ");
        if (end != std::string::npos) return message.substr(end + 2);
    }
    return message;
}

// parse_track rejects any top-level key that is not listed here, so a new key must be added here
// as well as read there.
const char* const kTrackKeys[] = {"name", "description", "laps", "road_width", "pass_radius", "start", "waypoints"};

}  // namespace

// Sums the legs between neighbours, and the modulo adds the closing leg from the last waypoint to
// the first. Corners (0, 0), (10, 0), (10, 10), (0, 10) give 40. With no waypoints the loop body,
// and so the modulo by zero, is never reached.
double Track::lap_length() const {
    double total = 0.0;
    for (std::size_t i = 0; i < waypoints.size(); ++i) {
        const WAYPOINT& a = waypoints[i];
        const WAYPOINT& b = waypoints[(i + 1) % waypoints.size()];
        total += std::hypot(double(b.x) - a.x, double(b.y) - a.y);
    }
    return total;
}

// The stretch from the start position to waypoints[0], which lap_length does not include.
double Track::approach_length() const {
    return waypoints.empty() ? 0.0 : std::hypot(waypoints[0].x - start_x, waypoints[0].y - start_y);
}

// The order of steps matters: all waypoints are read before headings are filled in, because the
// first one depends on the last, and the start is read after them because it is compared with
// waypoints[0] and may take its heading from it.
Track parse_track(const std::string& text, const std::string& source) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        fail(source, "", "not valid JSON: " + strip_exception_id(e.what()));
    }
    if (!doc.is_object()) fail(source, "", "a track file is one JSON object, found " + type_name(doc));
    for (const auto& item : doc.items()) {
        const std::string& key = item.key();
        if (std::find_if(std::begin(kTrackKeys), std::end(kTrackKeys),
                         [&](const char* k) { return key == k; }) == std::end(kTrackKeys))
            fail(source, "", "unknown key \"" + key + "\"");
    }

    Track track;
    track.source = source;
    if (doc.contains("name")) {
        if (!doc["name"].is_string() || doc["name"].get<std::string>().empty())
            fail(source, "name", "expected a non-empty string");
        track.name = doc["name"].get<std::string>();
    } else {
        // A source of "tracks/oval.json" gives the name "oval".
        track.name = std::filesystem::path(source).stem().string();
    }
    if (doc.contains("description")) {
        if (!doc["description"].is_string()) fail(source, "description", "expected a string");
        track.description = doc["description"].get<std::string>();
    }
    if (doc.contains("laps")) {
        const json& laps = doc["laps"];
        // The range is tested as long long, before the narrowing to int, so a huge number cannot
        // wrap into the allowed range. A value written as 3.0 is refused, as it is not stored as
        // an integer.
        if (!laps.is_number_integer() || laps.get<long long>() < 1 || laps.get<long long>() > 1000)
            fail(source, "laps", "expected a whole number from 1 to 1000");
        track.laps = laps.get<int>();
    }
    // The field's own initial value is passed as the fallback, so a missing key leaves Track's
    // default in place.
    track.road_width = positive(doc, "road_width", track.road_width, source);
    track.pass_radius = positive(doc, "pass_radius", track.pass_radius, source);

    if (!doc.contains("waypoints")) fail(source, "", "missing \"waypoints\"");
    const json& list = doc["waypoints"];
    if (!list.is_array()) fail(source, "waypoints", "expected an array, found " + type_name(list));
    if (list.size() < 2) fail(source, "waypoints", "a course needs at least 2 waypoints");
    std::vector<bool> has_heading(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = "waypoints[" + std::to_string(i) + "]";
        // A plain bool is needed because an element of std::vector<bool> cannot bind to the bool&
        // that parse_waypoint takes.
        bool given = false;
        track.waypoints.push_back(parse_waypoint(list[i], source, where, given));
        has_heading[i] = given;
        // Coordinates are compared as stored, after rounding to float, so points that differ only
        // beyond float precision count as the same. Only neighbours are compared; a course may
        // return to an earlier point later on.
        if (i > 0 && track.waypoints[i].x == track.waypoints[i - 1].x &&
            track.waypoints[i].y == track.waypoints[i - 1].y)
            fail(source, where, "lies on waypoints[" + std::to_string(i - 1) + "] (a leg of length 0)");
    }
    if (track.waypoints.back().x == track.waypoints.front().x && track.waypoints.back().y == track.waypoints.front().y)
        fail(source, "waypoints[" + std::to_string(list.size() - 1) + "]",
             "lies on waypoints[0]; the lap closes back to the first waypoint by itself");

    // Unless given, a waypoint's heading is the direction of the leg that leads to it.
    for (std::size_t i = 0; i < track.waypoints.size(); ++i) {
        if (has_heading[i]) continue;
        // Adding the size before subtracting 1 keeps the unsigned index from wrapping below zero:
        // with 5 waypoints, waypoint 0 gets (0 + 5 - 1) % 5 = 4, the last one. The checks above
        // guarantee that this leg has a length and so a direction.
        const WAYPOINT& prev = track.waypoints[(i + track.waypoints.size() - 1) % track.waypoints.size()];
        track.waypoints[i].heading =
            static_cast<float>(bearing_deg(prev.x, prev.y, track.waypoints[i].x, track.waypoints[i].y));
    }

    if (!doc.contains("start")) fail(source, "", "missing \"start\"");
    const json& start = doc["start"];
    if (!start.is_object()) fail(source, "start", "expected {\"x\": ..., \"y\": ..., \"heading\": ...}");
    for (const auto& [key, value] : start.items()) {
        (void)value;
        if (key != "x" && key != "y" && key != "heading") fail(source, "start", "unknown key \"" + key + "\"");
    }
    if (!start.contains("x") || !start.contains("y")) fail(source, "start", "needs \"x\" and \"y\"");
    track.start_x = number(start["x"], source, "start.x");
    track.start_y = number(start["y"], source, "start.y");
    const WAYPOINT& first = track.waypoints.front();
    if (track.start_x == first.x && track.start_y == first.y)
        fail(source, "start", "lies on waypoints[0]");
    // Without a given heading the car faces waypoints[0]. A computed bearing is always within the
    // range tested next, so only a written heading can fail it.
    track.start_heading = start.contains("heading") ? number(start["heading"], source, "start.heading")
                                                    : bearing_deg(track.start_x, track.start_y, first.x, first.y);
    if (track.start_heading < -360.0 || track.start_heading > 360.0)
        fail(source, "start.heading", "expected degrees from -360 to 360");
    if (track.start_x == 0.0 && track.start_y == 0.0)
        fail(source, "start", "(0, 0) is reserved: controllers take a previous position of (0, 0) as none");
    return track;
}

const std::vector<Track>& builtin_tracks() {
    // The lambda runs on the first call only, and the vector is never changed afterwards, so
    // references and pointers into it stay valid until the program's statics are destroyed. If a
    // text fails to parse, the exception leaves the static uninitialised and the next call tries
    // again.
    static const std::vector<Track> tracks = [] {
        std::vector<Track> list;
        for (std::size_t i = 0; i < detail::kBuiltinTrackCount; ++i) {
            Track t = parse_track(detail::kBuiltinTrackTexts[i].text, detail::kBuiltinTrackTexts[i].file);
            // Set after parsing, because parse_track needs the file name for its messages and for
            // a track without a "name".
            t.source = "built-in";
            list.push_back(std::move(t));
        }
        return list;
    }();
    return tracks;
}

// Needs at least one built-in text, since front() on an empty vector is undefined; the first text
// in the table is the default.
const Track& default_track() { return builtin_tracks().front(); }

const Track* find_builtin_track(const std::string& name) {
    for (const Track& t : builtin_tracks())
        if (t.name == name) return &t;
    return nullptr;
}

// Uses one index for both lists, which works because builtin_tracks adds exactly one track per
// text in table order. Sorting or filtering that list would return the wrong text. An unknown name
// gives an empty string.
std::string builtin_track_text(const std::string& name) {
    const auto& tracks = builtin_tracks();
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].name == name) return detail::kBuiltinTrackTexts[i].text;
    return {};
}

// A built-in name wins over a file of the same name; such a file can still be reached by a path
// like "./name". The built-in track is returned as a copy, so changes by the caller do not touch
// the shared one.
Track load_track(const std::string& name_or_file) {
    if (const Track* builtin = find_builtin_track(name_or_file)) return *builtin;
    std::error_code ec;
    // With the error_code overload a failed lookup does not throw but counts as not found, so the
    // message listing the built-in names covers that case too.
    if (!std::filesystem::exists(name_or_file, ec)) {
        std::string names;
        for (const Track& t : builtin_tracks()) names += (names.empty() ? "" : ", ") + t.name;
        throw std::runtime_error(name_or_file + ": no such track file, and no built-in track of that name (" +
                                 names + ")");
    }
    std::ifstream in(name_or_file, std::ios::binary);
    if (!in) throw std::runtime_error(name_or_file + ": cannot open track file");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_track(text.str(), name_or_file);
}

}  // namespace karvona::host

// Track files: reading, parsing and the valid range of every value.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "input_file.h"
#include "json_input.h"
#include "karvona/host/track.h"

namespace karvona::host {

namespace {

using nlohmann::json;
constexpr double kPi = 3.14159265358979323846;

// An empty `where` leaves the place out, giving "source: what". Since this never returns, callers
// carry on below a failed check without a return of their own.
[[noreturn]] void fail(const std::string& source, const std::string& where, const std::string& what) {
    throw std::runtime_error(source + ": " + (where.empty() ? "" : where + ": ") + what);
}

std::string type_name(const json& value) { return value.type_name(); }

// A short, exact rendering of a limit for messages (1e+06 -> "1000000").
std::string limit_text(double v) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

// Integers and fractions both come out as double. A string such as "5" is refused, not converted.
double number(const json& value, const std::string& source, const std::string& where) {
    if (!value.is_number()) fail(source, where, "expected a number, found " + type_name(value));
    const double v = value.get<double>();
    if (!std::isfinite(v)) fail(source, where, "expected a finite number");
    return v;
}

double coordinate(const json& value, const std::string& source, const std::string& where) {
    // The range is tested on the double, before callers narrow it to float.
    const double v = number(value, source, where);
    if (std::fabs(v) > kMaxTrackCoordinate)
        fail(source, where,
             "expected a coordinate from -" + limit_text(kMaxTrackCoordinate) + " to " +
                 limit_text(kMaxTrackCoordinate));
    return v;
}

double degrees(const json& value, const std::string& source, const std::string& where) {
    const double v = number(value, source, where);
    if (v < -360.0 || v > 360.0) fail(source, where, "expected degrees from -360 to 360");
    return v;
}

double bounded_positive(const json& doc, const char* key, double fallback, double limit, const std::string& source) {
    // Only an absent key takes the fallback; a key present with null goes on to number() and fails
    // there.
    if (!doc.contains(key)) return fallback;
    const double v = number(doc[key], source, key);
    if (v <= 0.0 || v > limit) fail(source, key, "must be above 0 and at most " + limit_text(limit));
    return v;
}

// has_heading tells the caller whether the file gave a heading, because a heading of 0 in the
// result could be either a given one or the initial value.
WAYPOINT parse_waypoint(const json& item, const std::string& source, const std::string& where, bool& has_heading) {
    WAYPOINT wp{};
    has_heading = false;
    if (item.is_array()) {
        if (item.size() < 2 || item.size() > 3)
            fail(source, where, "expected [x, y] or [x, y, heading], found " + std::to_string(item.size()) + " values");
        wp.x = static_cast<float>(coordinate(item[0], source, where + "[0]"));
        wp.y = static_cast<float>(coordinate(item[1], source, where + "[1]"));
        if (item.size() == 3) {
            wp.heading = static_cast<float>(degrees(item[2], source, where + "[2]"));
            has_heading = true;
        }
    } else if (item.is_object()) {
        // Unknown keys are looked for before missing ones, so {"x": 1, "Y": 2} is reported as
        // having an unknown "Y" rather than as lacking "y".
        for (const auto& [key, value] : item.items())
            if (key != "x" && key != "y" && key != "heading") fail(source, where, "unknown key \"" + key + "\"");
        // item is const, and operator[] on a const json object must not be given a missing key, so
        // both keys are confirmed before they are read.
        if (!item.contains("x") || !item.contains("y")) fail(source, where, "needs \"x\" and \"y\"");
        wp.x = static_cast<float>(coordinate(item["x"], source, where + ".x"));
        wp.y = static_cast<float>(coordinate(item["y"], source, where + ".y"));
        if (item.contains("heading")) {
            wp.heading = static_cast<float>(degrees(item["heading"], source, where + ".heading"));
            has_heading = true;
        }
    } else {
        fail(source, where, "expected [x, y] or {\"x\": ..., \"y\": ...}, found " + type_name(item));
    }
    return wp;
}

// Degrees from the +x axis towards +y, from -180 to 180: from (0, 0) to (0, 5) is 90. Headings
// given in a file may span -360 to 360, so stored headings do not share one normalised range.
double bearing_deg(double ax, double ay, double bx, double by) { return std::atan2(by - ay, bx - ax) * 180.0 / kPi; }

bool has_control_character(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20;
        // without the cast, names with UTF-8 letters would be refused.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// check_track_keys refuses any top-level key not listed here, so a new key needs an entry as well
// as the code that reads it.
const char* const kTrackKeys[] = {"name", "description", "laps", "road_width", "pass_radius", "start", "waypoints"};

}  // namespace

namespace {

void check_track_keys(const json& doc, const std::string& source) {
    // Tested first because contains() is false for anything but an object: a top-level array would
    // otherwise be reported as missing "waypoints".
    if (!doc.is_object()) fail(source, "", "a track file is one JSON object, found " + type_name(doc));
    for (const auto& item : doc.items()) {
        const std::string& key = item.key();
        if (std::find_if(std::begin(kTrackKeys), std::end(kTrackKeys), [&](const char* k) { return key == k; }) ==
            std::end(kTrackKeys))
            fail(source, "", "unknown key \"" + key + "\"");
    }
}

// Name, description, laps, road width and pass radius.
void read_track_details(const json& doc, const std::string& source, Track& track) {
    if (doc.contains("name")) {
        const json& name = doc["name"];
        // is_string comes first because get<std::string> throws the JSON library's own exception
        // on another type, without the source and place that fail() adds. The size is in bytes, so
        // a UTF-8 letter may count as two or more.
        if (!name.is_string() || name.get<std::string>().empty() ||
            name.get<std::string>().size() > kMaxTrackNameBytes || has_control_character(name.get<std::string>()))
            fail(source, "name",
                 "expected a non-empty string of at most " + std::to_string(kMaxTrackNameBytes) +
                     " bytes without control characters");
        track.name = name.get<std::string>();
    } else {
        // The file name without its last extension stands in: "tracks/oval.json" gives "oval".
        track.name = std::filesystem::path(source).stem().string();
    }
    if (doc.contains("description")) {
        if (!doc["description"].is_string()) fail(source, "description", "expected a string");
        track.description = doc["description"].get<std::string>();
    }
    if (doc.contains("laps")) {
        const json& laps = doc["laps"];
        // 3.0 is refused, since JSON with a decimal point parses as a fraction. The range is
        // tested as long long before get<int> narrows the value, so 4294967297 is compared as
        // itself and not as 1.
        if (!laps.is_number_integer() || laps.get<long long>() < 1 || laps.get<long long>() > kMaxLaps)
            fail(source, "laps", "expected a whole number from 1 to " + std::to_string(kMaxLaps));
        track.laps = laps.get<int>();
    }
    // The track's current value is passed as the fallback, so an absent key leaves the default of
    // Track in place.
    track.road_width = bounded_positive(doc, "road_width", track.road_width, kMaxRoadWidth, source);
    track.pass_radius = bounded_positive(doc, "pass_radius", track.pass_radius, kMaxPassRadius, source);
}

// The lap's waypoints, none on the one before it, with their headings.
void read_waypoints(const json& doc, const std::string& source, Track& track) {
    if (!doc.contains("waypoints")) fail(source, "", "missing \"waypoints\"");
    const json& list = doc["waypoints"];
    if (!list.is_array()) fail(source, "waypoints", "expected an array, found " + type_name(list));
    if (list.size() < 2) fail(source, "waypoints", "a course needs at least 2 waypoints");
    // Refusing an oversized list here keeps the loop below from parsing and storing it.
    if (list.size() > kMaxTrackWaypoints)
        fail(source, "waypoints",
             std::to_string(list.size()) + " waypoints; a lap may have at most " + std::to_string(kMaxTrackWaypoints));
    // Runs parallel to track.waypoints by index, which relies on that vector being empty on entry.
    std::vector<bool> has_heading(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = "waypoints[" + std::to_string(i) + "]";
        bool given = false;
        track.waypoints.push_back(parse_waypoint(list[i], source, where, given));
        has_heading[i] = given;
        // Positions are compared after rounding to float, so 1000 and 1000.00001 count as the same
        // point. Such a leg has no direction from which to derive a heading.
        if (i > 0 && track.waypoints[i].x == track.waypoints[i - 1].x &&
            track.waypoints[i].y == track.waypoints[i - 1].y)
            fail(source, where, "lies on waypoints[" + std::to_string(i - 1) + "] (a leg of length 0)");
    }
    // The lap's closing leg gets the same test. A square written with its first corner repeated,
    // [[0,0],[10,0],[10,10],[0,10],[0,0]], fails at waypoints[4].
    if (track.waypoints.back().x == track.waypoints.front().x && track.waypoints.back().y == track.waypoints.front().y)
        fail(source, "waypoints[" + std::to_string(list.size() - 1) + "]",
             "lies on waypoints[0]; the lap closes back to the first waypoint by itself");
    // Applies when the track has a lap count of its own; check_race holds a lap count chosen
    // elsewhere to the same limit.
    if (track.laps > 0 && track.waypoints.size() * static_cast<std::size_t>(track.laps) > kMaxRaceWaypoints)
        fail(source, "laps",
             std::to_string(track.laps) + " laps of " + std::to_string(track.waypoints.size()) +
                 " waypoints; a race may have at most " + std::to_string(kMaxRaceWaypoints) + " waypoints");

    // Unless given, a waypoint's heading is the direction of the leg that leads to it.
    for (std::size_t i = 0; i < track.waypoints.size(); ++i) {
        // This needs a second pass because the first waypoint's heading depends on the last. For
        // (0,0), (10,0), (10,10), (0,10) with none given, the headings are -90, 0, 90 and 180.
        if (has_heading[i]) continue;
        // Adding the size before subtracting 1 keeps the unsigned index from wrapping below 0:
        // with 4 waypoints, index 0 gives 3 and index 1 gives 0.
        const WAYPOINT& prev = track.waypoints[(i + track.waypoints.size() - 1) % track.waypoints.size()];
        track.waypoints[i].heading =
            static_cast<float>(bearing_deg(prev.x, prev.y, track.waypoints[i].x, track.waypoints[i].y));
    }
}

// The start: near the first waypoint, not on it, never (0, 0).
void read_start(const json& doc, const std::string& source, Track& track) {
    if (!doc.contains("start")) fail(source, "", "missing \"start\"");
    const json& start = doc["start"];
    if (!start.is_object()) fail(source, "start", "expected {\"x\": ..., \"y\": ..., \"heading\": ...}");
    for (const auto& [key, value] : start.items()) {
        (void)value;
        if (key != "x" && key != "y" && key != "heading") fail(source, "start", "unknown key \"" + key + "\"");
    }
    if (!start.contains("x") || !start.contains("y")) fail(source, "start", "needs \"x\" and \"y\"");
    track.start_x = coordinate(start["x"], source, "start.x");
    track.start_y = coordinate(start["y"], source, "start.y");
    // front() needs a non-empty vector; read_waypoints has run by now and ensured at least two
    // entries.
    const WAYPOINT& first = track.waypoints.front();
    if (track.start_x == first.x && track.start_y == first.y) fail(source, "start", "lies on waypoints[0]");
    const double approach = std::hypot(first.x - track.start_x, first.y - track.start_y);
    if (approach > kMaxStartDistance)
        fail(source, "start",
             "lies " + limit_text(std::round(approach)) + " units from waypoints[0]; it may be at most " +
                 limit_text(kMaxStartDistance) + " away");
    // Without a heading the car faces the first waypoint: from (10, 0) towards (0, 0) is 180.
    track.start_heading = start.contains("heading") ? degrees(start["heading"], source, "start.heading")
                                                    : bearing_deg(track.start_x, track.start_y, first.x, first.y);
    // Only both zeros together are refused, so (0, 5) passes; -0.0 equals 0.0 and counts as zero.
    if (track.start_x == 0.0 && track.start_y == 0.0)
        fail(source, "start", "(0, 0) is reserved: controllers take a previous position of (0, 0) as none");
}

}  // namespace

// The order of the readers matters: read_waypoints uses the lap count set by read_track_details,
// and read_start uses the first waypoint. The first failed check throws, so a Track is returned
// only when every check has passed.
Track parse_track(const std::string& text, const std::string& source) {
    const json doc = detail::parse_json_input(text, source);
    check_track_keys(doc, source);
    Track track;
    track.source = source;
    read_track_details(doc, source, track);
    read_waypoints(doc, source, track);
    read_start(doc, source, track);
    return track;
}

// The path doubles as the source, so it appears in error messages and supplies the name of a track
// that has none.
Track load_track_file(const std::string& path) { return parse_track(detail::read_input_file(path, "track"), path); }

}  // namespace karvona::host

/*
 * Builds the replay page of a race, and the index that links such pages, as strings of HTML.
 * replay_page collects the track, the race's results and each car's telemetry in one JSON object,
 * with the per-row data packed as base64 columns, then puts it and the embedded style, library and
 * script into the page's placeholders. replay_index reads no telemetry: it groups the results by
 * label and track, ranks the labels with Standing and writes one table. Both look in the caller's
 * colour map first and fall back to run_colours over their own labels.
 */
#include "karvona/host/replay.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "karvona/host/display_text.h"
#include "karvona/host/report.h"
#include "replay_assets.h"

namespace karvona::host {

using nlohmann::ordered_json;

namespace {

// Three bytes make four digits of 6 bits each. One or two bytes left over are filled up with zero
// bits, and their group with '=': the bytes of "Ma" (77, 97) give the values 19, 22 and 4, so
// "TWE=".
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        text += digits[v >> 18];
        text += digits[(v >> 12) & 63];
        text += digits[(v >> 6) & 63];
        text += digits[v & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t(bytes[i + 1]) << 8;
        text += digits[v >> 18];
        text += digits[(v >> 12) & 63];
        text += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

// A column of 32-bit floats, little-endian whatever the machine, in base64.
template <typename Field>
std::string float_column(const std::vector<TelemetryRow>& rows, Field field) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(rows.size() * 4);
    for (const TelemetryRow& r : rows) {
        const float v = static_cast<float>(field(r));
        std::uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * b)));
    }
    return base64(bytes);
}

// A column of values as 16-bit integers counting 1/per_unit, little-endian,
// in base64 (held within the int16 range).
template <typename Field>
std::string int16_column(const std::vector<TelemetryRow>& rows, double per_unit, Field field) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(rows.size() * 2);
    for (const TelemetryRow& r : rows) {
        // At 100 per unit, 12.34 becomes 1234, stored as the bytes D2 04, and anything above
        // 327.67 is held there. The clamp comes before the cast because converting a double
        // outside the int16 range is undefined. A NaN passes through the clamp and is written as 0
        // by the next line.
        const double v = std::clamp(std::round(field(r) * per_unit), -32767.0, 32767.0);
        const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::isfinite(v) ? v : 0.0));
        bytes.push_back(static_cast<std::uint8_t>(u & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return base64(bytes);
}

// Flag bits per row, as the page reads them.
enum : std::uint8_t {
    kBlocked = 1,
    kWall = 2,
    kClampShift = 2,  // TelemetryRow::clamped in bits 2..5
    kPassed = 64,     // the current waypoint moved on since the row before
};

std::string flag_column(const std::vector<TelemetryRow>& rows) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(rows.size());
    // Starts at 0, so a first row already beyond waypoint 0 is marked as passed too.
    int waypoint = 0;
    for (const TelemetryRow& r : rows) {
        // A blocked row without wall contact and with clamped = 5 gives 1 | (5 << 2) = 21. The
        // mask keeps clamped from reaching the kPassed bit.
        std::uint8_t f = static_cast<std::uint8_t>((r.blocked ? kBlocked : 0) | (r.wall_contact ? kWall : 0) |
                                                   ((r.clamped & 15u) << kClampShift));
        if (r.waypoint > waypoint) f |= kPassed;
        waypoint = r.waypoint;
        bytes.push_back(f);
    }
    return base64(bytes);
}

// Every column is built from the same rows in the same order, so entry i of each belongs to row i.
// The factors given here are the scales a reader has to divide by, so both sides must agree on
// them.
ordered_json telemetry_json(const std::vector<TelemetryRow>& rows) {
    ordered_json t;
    t["rows"] = rows.size();
    t["x"] = float_column(rows, [](const TelemetryRow& r) { return r.x; });
    t["y"] = float_column(rows, [](const TelemetryRow& r) { return r.y; });
    t["speed"] = float_column(rows, [](const TelemetryRow& r) { return r.speed; });
    // Bounded values in fixed point: the heading and slip (degrees, within
    // +-180 and +-90) in hundredths, the commands (within +-1) in the CSV's
    // ten-thousandths.
    t["heading"] = int16_column(rows, 100.0, [](const TelemetryRow& r) { return r.heading; });
    t["slip"] = int16_column(rows, 100.0, [](const TelemetryRow& r) { return r.slip; });
    t["torque"] = int16_column(rows, 10000.0, [](const TelemetryRow& r) { return r.torque; });
    t["steer"] = int16_column(rows, 10000.0, [](const TelemetryRow& r) { return r.steer; });
    t["brakes"] = int16_column(rows, 10000.0, [](const TelemetryRow& r) { return r.brakes; });
    // The speed into the road's edge, in hundredths of a unit/s (up to 327).
    t["impact"] = int16_column(rows, 100.0, [](const TelemetryRow& r) { return r.impact; });
    t["distance"] = float_column(rows, [](const TelemetryRow& r) { return r.distance; });
    t["flags"] = flag_column(rows);
    return t;
}

// Floats as the page reads them: 32-bit, little-endian, in base64.
std::string float_bytes(const std::vector<float>& values) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(values.size() * 4);
    for (const float v : values) {
        std::uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * b)));
    }
    return base64(bytes);
}

// The debug channel's columns, row by row: each value a float column (NaN:
// none at that step), each mark x, y, x2, y2 per row.
ordered_json debug_json(const CarResult& car) {
    // Turns rows into columns: trace row r gives entry r of each value and entries 4r to 4r+3 of
    // each mark. Each DebugRow must hold a value and a mark for every name in car.debug, since
    // both are indexed by the name's position.
    ordered_json d;
    // Created as arrays so that a car with no values or no marks gives [] rather than null.
    ordered_json values = ordered_json::array(), marks = ordered_json::array();
    std::vector<float> column;
    for (std::size_t v = 0; v < car.debug.values.size(); ++v) {
        column.clear();
        for (const DebugRow& r : car.debug_trace) column.push_back(r.values[v]);
        values.push_back({{"name", car.debug.values[v]}, {"data", float_bytes(column)}});
    }
    for (std::size_t m = 0; m < car.debug.marks.size(); ++m) {
        column.clear();
        for (const DebugRow& r : car.debug_trace) column.insert(column.end(), r.marks[m], r.marks[m] + 4);
        marks.push_back(
            {{"name", car.debug.marks[m]}, {"line", bool(car.debug.mark_lines[m])}, {"data", float_bytes(column)}});
    }
    d["values"] = values;
    d["marks"] = marks;
    return d;
}

ordered_json track_json(const Track& track) {
    ordered_json t;
    t["name"] = track.name;
    t["description"] = track.description;
    ordered_json points = ordered_json::array();
    for (const WAYPOINT& w : track.waypoints) points.push_back({w.x, w.y});
    t["waypoints"] = points;
    t["start"] = {{"x", track.start_x}, {"y", track.start_y}, {"heading", track.start_heading}};
    t["road_width"] = track.road_width;
    t["pass_radius"] = track.pass_radius;
    t["lap_length"] = track.lap_length();
    return t;
}

// Replaces the first occurrence only, and leaves the text as it is when the marker is absent. The
// inserted text is not scanned again within the call.
void replace_once(std::string& text, const std::string& marker, const std::string& with) {
    const std::size_t at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), with);
}

// A relative link to a file: every byte outside the unreserved set of URLs
// as %XX.
std::string url_escape(const std::string& path) {
    std::string out;
    // The unsigned type matters twice: isalnum needs a non-negative value, and %02X would print a
    // negative char with more than two digits. A space becomes %20, while '/' stays so that it
    // still separates folders.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            (void)std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// JSON inside a <script> element: no '<' at all, so that neither "</script"
// nor "<!--" can end or change the element; "\u003c" reads back as '<'.
std::string script_safe(const std::string& json) {
    // In JSON a '<' can only occur inside a string, so the escape is valid wherever one is found.
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == '<') out += "\\u003c";
        else out += c;
    }
    return out;
}

// Text inside a /* */ comment of a script or style.
std::string comment_safe(std::string text) {
    // The search goes on 3 characters later, past the "* /" just written.
    for (std::size_t at = text.find("*/"); at != std::string::npos; at = text.find("*/", at + 3))
        text.replace(at, 2, "* /");
    return text;
}

}  // namespace

std::string car_colour(std::size_t index) {
    // Ten colours told apart at a glance (on white and on the grey road);
    // beyond ten, hues spaced by the golden angle.
    static const char* const palette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                          "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#393b79"};
    if (index < 10) return palette[index];
    const double hue = std::fmod(static_cast<double>(index) * 137.508, 360.0);
    // HSL with saturation 0.65, lightness 0.45, to RGB.
    const double c = (1.0 - std::fabs(2 * 0.45 - 1.0)) * 0.65, h = hue / 60.0;
    const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0)), m = 0.45 - c / 2;
    double r = 0, g = 0, b = 0;
    if (h < 1) r = c, g = x;
    else if (h < 2) r = x, g = c;
    else if (h < 3) g = c, b = x;
    else if (h < 4) g = x, b = c;
    else if (h < 5) r = x, b = c;
    else r = c, b = x;
    // With m added each channel lies between 0.1575 and 0.7425, so two hex digits hold it; '#',
    // six digits and the terminator fill the 8 bytes.
    char text[8];
    (void)std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(std::lround((r + m) * 255)),
                        static_cast<int>(std::lround((g + m) * 255)), static_cast<int>(std::lround((b + m) * 255)));
    return text;
}

RunColours run_colours(const std::vector<std::string>& labels) {
    // Sorting and dropping duplicates first makes the result depend on the set of labels alone,
    // not on the order or the number of times they are given.
    std::vector<std::string> sorted(labels);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    constexpr std::size_t kPalette = 10;
    bool taken[kPalette] = {};
    RunColours colours;
    std::size_t extra = kPalette;
    for (const std::string& label : sorted) {
        std::uint32_t hash = 2166136261u;  // FNV-1a
        for (unsigned char c : label) hash = (hash ^ c) * 16777619u;
        // The hash picks a starting slot, and while that is taken the next is tried, wrapping from
        // 9 to 0: a label that hashes to 3 gets colour 4 when 3 is gone. tries ends the search
        // after a full round. The slot is still taken then only if all ten are, and the label gets
        // colour 10, 11 and so on.
        std::size_t slot = hash % kPalette, tries = 0;
        while (taken[slot] && tries++ < kPalette) slot = (slot + 1) % kPalette;
        if (taken[slot]) {
            colours[label] = car_colour(extra++);
            continue;
        }
        taken[slot] = true;
        colours[label] = car_colour(slot);
    }
    return colours;
}

RunColours run_colours(const std::vector<RaceResult>& races) {
    std::vector<std::string> labels;
    for (const RaceResult& race : races)
        for (const CarResult& car : race.cars) labels.push_back(car.label);
    return run_colours(labels);
}

std::string replay_page(const RaceResult& race, const RunColours& run) {
    if (!race.plan) throw std::invalid_argument("the race on " + race.track + " has no plan to replay");
    const Track& track = race.plan->track;
    // Built from this race's own labels, so own.at below finds each car.
    const RunColours own = run_colours(std::vector<RaceResult>{race});
    ordered_json data;
    data["track"] = track_json(track);
    data["race"] = race_to_json(race);
    ordered_json cars = ordered_json::array();
    for (std::size_t i = 0; i < race.cars.size(); ++i) {
        ordered_json car;
        const auto found = run.find(race.cars[i].label);
        car["colour"] = found != run.end() ? found->second : own.at(race.cars[i].label);
        car["telemetry"] = telemetry_json(race.cars[i].trace);
        if (!race.cars[i].debug_trace.empty()) car["debug"] = debug_json(race.cars[i]);
        // Written also when there are no lines but printed_cut is set, so that the flag still
        // reaches the page.
        if (!race.cars[i].printed.empty() || race.cars[i].printed_cut) {
            ordered_json lines = ordered_json::array();
            for (const PrintedLine& line : race.cars[i].printed) lines.push_back({line.step, line.text});
            car["printed"] = {{"lines", lines}, {"cut", race.cars[i].printed_cut}, {"limit", kMaxPrintedText}};
        }
        cars.push_back(car);
    }
    data["cars"] = cars;

    const int laps = race.laps;
    const std::string title = "Replay: " + track.name + ", " + std::to_string(race.cars.size()) +
                              (race.cars.size() == 1 ? " car, " : " cars, ") + std::to_string(laps) +
                              (laps == 1 ? " lap" : " laps");
    std::string page = detail::kReplayHtml;
    replace_once(page, "{{TITLE}}", markup_escape(title));
    replace_once(page, "/*{{STYLE}}*/", detail::kReplayStyle);
    replace_once(page, "/*{{CHART_LIBRARY}}*/",
                 "/*\n" + comment_safe(detail::kChartLibraryNotice) + "*/\n" + detail::kChartLibrary);
    // Names may hold any bytes: those that are not UTF-8 become U+FFFD.
    replace_once(page, "{{DATA}}", script_safe(data.dump(-1, ' ', false, ordered_json::error_handler_t::replace)));
    replace_once(page, "/*{{SCRIPT}}*/", detail::kReplayScript);
    return page;
}

namespace {

// How a controller did over its races, for the index's order: more races
// finished, then less time in them, then more waypoints passed.
struct Standing {
    int finished = 0;
    double time = 0.0;
    long waypoints = 0;
    // "Less" means better here, so an ascending sort puts the best first. Three races finished in
    // a total of 95.0 rank ahead of two in 60.0, because time is compared only between equal
    // counts.
    bool operator<(const Standing& o) const {
        if (finished != o.finished) return finished > o.finished;
        if (time != o.time) return time < o.time;
        return waypoints > o.waypoints;
    }
};

}  // namespace

std::string replay_index(const std::vector<RaceResult>& races, const std::vector<std::string>& pages,
                         const RunColours& colours, const std::string& together) {
    std::vector<std::string> tracks, labels;
    // Each cell points into races and holds the race's index, which also finds its page. Two
    // results with the same label and track leave the later one in the cell, while the standing
    // counts both.
    std::map<std::pair<std::string, std::string>, std::pair<const CarResult*, std::size_t>> cell;
    std::map<std::string, std::string> controllers;
    std::map<std::string, Standing> standing;
    for (std::size_t r = 0; r < races.size(); ++r) {
        const RaceResult& race = races[r];
        if (std::find(tracks.begin(), tracks.end(), race.track) == tracks.end()) tracks.push_back(race.track);
        for (const CarResult& c : race.cars) {
            if (std::find(labels.begin(), labels.end(), c.label) == labels.end()) labels.push_back(c.label);
            cell[{c.label, race.track}] = {&c, r};
            controllers.emplace(c.label, c.controller);
            Standing& s = standing[c.label];
            if (c.error.empty() && c.finished) {
                ++s.finished;
                s.time += c.race_time;
            }
            // Added for cars that failed or did not finish as well, whereas time is summed over
            // finished races only.
            s.waypoints += c.waypoints_passed;
        }
    }
    // Labels that tie keep the order in which they first appear in races. Each label already has a
    // standing, so operator[] adds nothing to the map during the sort.
    std::stable_sort(labels.begin(), labels.end(),
                     [&](const std::string& a, const std::string& b) { return standing[a] < standing[b]; });
    const RunColours own = run_colours(races);
    std::string table =
        "<table id=\"races\"><thead><tr><th class=\"name\">Plug-in</th><th class=\"name\">Controller</th>";
    // Names may hold any bytes: valid UTF-8 here as on the pages (U+FFFD).
    for (const std::string& t : tracks) table += "<th>" + markup_escape(display_text(t)) + "</th>";
    table += "</tr></thead><tbody>\n";
    for (const std::string& label : labels) {
        const auto colour = colours.count(label) != 0 ? colours.at(label) : own.at(label);
        table += "<tr><td class=\"name\"><span class=\"swatch\" style=\"background:" + markup_escape(colour) +
                 "\"></span>" + markup_escape(display_text(label)) + "</td><td class=\"name\">" +
                 markup_escape(display_text(controllers[label])) + "</td>";
        for (const std::string& t : tracks) {
            auto it = cell.find({label, t});
            // A label need not have raced on each track; the empty cell keeps the later columns in
            // line.
            if (it == cell.end()) {
                table += "<td></td>";
                continue;
            }
            const CarResult& c = *it->second.first;
            // An error comes before the finished flag, as in the standing, where a car with an
            // error does not count as finished.
            const std::string result =
                !c.error.empty() ? "error"
                : c.finished     ? format_time(c.race_time)
                             : "DNF " + std::to_string(c.waypoints_passed) + "/" + std::to_string(c.waypoints_total);
            // Throws std::out_of_range when pages has no entry for this race.
            const std::string& page = pages.at(it->second.second);
            // Two layers of escaping in this order: url_escape makes the path a valid link, then
            // markup_escape fits the link into the attribute.
            table += "<td><a href=\"" + markup_escape(url_escape(page)) + "\">" + markup_escape(result) + "</a></td>";
        }
        table += "</tr>\n";
    }
    table +=
        "</tbody></table>\n<p class=\"hint\">Best first: more races finished, then less time in them, then "
        "more waypoints passed.</p>";
    if (!together.empty())
        table = "<p id=\"together\"><a href=\"" + markup_escape(url_escape(together)) +
                "\">Every car in one race</a> (each raced alone: here they are ghosts of each other)</p>\n" + table;
    std::string page = detail::kReplayIndexHtml;
    replace_once(page, "/*{{STYLE}}*/", detail::kReplayStyle);
    replace_once(page, "{{TABLE}}", table);
    return page;
}

}  // namespace karvona::host

/*
 * Turns race results into JSON and printable text, and reads that JSON back. race_to_json and
 * race_from_json are a pair: they share key names, the optional keys and the flat layout of the
 * trace, so a change to one needs the matching change in the other. results_table pools the cars
 * of all the races it is given and ranks them in one list with ranks_before, while
 * tournament_table leaves its scoring to compute_standings. Nothing here keeps state between
 * calls.
 */
#include "karvona/host/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "karvona/host/display_text.h"
#include "karvona/host/standings.h"
#include "text_table.h"

namespace karvona::host {

using nlohmann::json;
using nlohmann::ordered_json;

// Infinite, NaN and negative times come out as "-", and this check also keeps them away from the
// cast to int.
std::string format_time(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) return "-";
    const int minutes = static_cast<int>(seconds / 60.0);
    char text[32];
    // The width of 5 counts the point and both decimals, so seconds below 10 get a leading zero:
    // 65.5 gives 1 minute and 5.5 left over, printed as "1:05.50".
    std::snprintf(text, sizeof text, "%d:%05.2f", minutes, seconds - 60.0 * minutes);
    return text;
}

std::string json_text(const ordered_json& doc) {
    // With the replace handler, bytes that are not valid UTF-8 become the replacement character;
    // the default handler would throw and lose the whole document.
    return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// Keys appear in the order they are assigned, because ordered_json keeps insertion order. Optional
// values are left out rather than written empty, and race_from_json tests for those keys before it
// reads them.
ordered_json race_to_json(const RaceResult& race, bool trace) {
    ordered_json doc;
    doc["track"] = race.track;
    doc["laps"] = race.laps;
    doc["dt"] = race.dt;
    doc["max_time"] = race.max_time;
    doc["duration"] = race.duration;
    doc["cars"] = ordered_json::array();
    for (const CarResult& c : race.cars) {
        ordered_json car;
        car["label"] = c.label;
        car["file"] = c.file;
        car["controller"] = c.controller;
        if (!c.error.empty()) car["error"] = c.error;
        car["finished"] = c.finished;
        // The key is written for each car, with null for one that did not finish, so a reader must
        // look at "finished" before taking a number from it.
        car["race_time"] = c.finished ? ordered_json(c.race_time) : ordered_json(nullptr);
        car["lap_times"] = c.lap_times;
        car["waypoints_passed"] = c.waypoints_passed;
        car["waypoints_total"] = c.waypoints_total;
        car["distance"] = c.distance;
        car["top_speed"] = c.top_speed;
        car["mean_speed"] = c.mean_speed;
        car["steps"] = c.steps;
        car["blocked_steps"] = c.blocked_steps;
        if (c.blocked_at_end > 0.0) car["blocked_at_end"] = c.blocked_at_end;
        // "total" is there for readers of the file; race_from_json takes only the four separate
        // counts.
        car["clamped"] = {{"total", c.clamped.total()},
                          {"torque", c.clamped.torque},
                          {"steer", c.clamped.steer},
                          {"brakes", c.clamped.brakes},
                          {"non_finite", c.clamped.non_finite}};
        car["tuning"] = {{"torque_balance", c.torque_balance}, {"brake_balance", c.brake_balance}};
        if (!c.log_file.empty()) car["log_file"] = c.log_file;
        if (!c.telemetry_file.empty()) car["telemetry_file"] = c.telemetry_file;
        if (trace) {
            // Points are stored as one flat array of x, y, speed, so two points become six
            // numbers. The order must match the triples that race_from_json takes apart.
            std::vector<float> flat;
            flat.reserve(c.trace.size() * 3);
            for (const TracePoint& p : c.trace) {
                flat.push_back(p.x);
                flat.push_back(p.y);
                flat.push_back(p.speed);
            }
            car["trace"] = flat;
        }
        doc["cars"].push_back(car);
    }
    return doc;
}

// Required keys go through at(), which throws when one is missing, and get() throws on a value of
// the wrong kind, so a damaged document ends in an exception and not in a half-filled result.
RaceResult race_from_json(const json& doc) {
    RaceResult race;
    race.track = doc.at("track").get<std::string>();
    race.laps = doc.at("laps").get<int>();
    race.dt = doc.at("dt").get<double>();
    race.max_time = doc.at("max_time").get<double>();
    race.duration = doc.at("duration").get<double>();
    for (const json& car : doc.at("cars")) {
        CarResult c;
        c.label = car.at("label").get<std::string>();
        c.file = car.at("file").get<std::string>();
        c.controller = car.at("controller").get<std::string>();
        if (car.contains("error")) c.error = car["error"].get<std::string>();
        c.finished = car.at("finished").get<bool>();
        // race_time is null for an unfinished car and converting null to double would throw, so
        // the field then keeps its initial value.
        if (c.finished) c.race_time = car.at("race_time").get<double>();
        c.lap_times = car.at("lap_times").get<std::vector<double>>();
        c.waypoints_passed = car.at("waypoints_passed").get<int>();
        c.waypoints_total = car.at("waypoints_total").get<int>();
        c.distance = car.at("distance").get<double>();
        c.top_speed = car.at("top_speed").get<double>();
        c.mean_speed = car.at("mean_speed").get<double>();
        c.steps = car.at("steps").get<long>();
        c.blocked_steps = car.at("blocked_steps").get<long>();
        if (car.contains("blocked_at_end")) c.blocked_at_end = car["blocked_at_end"].get<double>();
        const json& k = car.at("clamped");
        c.clamped.torque = k.at("torque").get<long>();
        c.clamped.steer = k.at("steer").get<long>();
        c.clamped.brakes = k.at("brakes").get<long>();
        c.clamped.non_finite = k.at("non_finite").get<long>();
        c.torque_balance = car.at("tuning").at("torque_balance").get<float>();
        c.brake_balance = car.at("tuning").at("brake_balance").get<float>();
        if (car.contains("log_file")) c.log_file = car["log_file"].get<std::string>();
        if (car.contains("telemetry_file")) c.telemetry_file = car["telemetry_file"].get<std::string>();
        if (car.contains("trace")) {
            const std::vector<float> flat = car["trace"].get<std::vector<float>>();
            // Testing i + 2 keeps all three reads inside the array and drops an incomplete last
            // triple: 7 values give 2 points. Writing it as size() - 2 would wrap round for an
            // empty array.
            for (std::size_t i = 0; i + 2 < flat.size(); i += 3) c.trace.push_back({flat[i], flat[i + 1], flat[i + 2]});
        }
        race.cars.push_back(std::move(c));
    }
    return race;
}

namespace {

// Cars without an error come first, then finishers by time, then more waypoints passed, then
// label. Finishers with equal times fall through to the later rules. Each rule returns only when
// the two cars differ, which keeps this the strict ordering that sorting requires.
bool ranks_before(const CarResult& a, const CarResult& b) {
    if (a.error.empty() != b.error.empty()) return a.error.empty();
    if (a.finished != b.finished) return a.finished;
    if (a.finished && a.race_time != b.race_time) return a.race_time < b.race_time;
    if (a.waypoints_passed != b.waypoints_passed) return a.waypoints_passed > b.waypoints_passed;
    return a.label < b.label;
}

}  // namespace

std::string results_table(const std::vector<RaceResult>& races) {
    // The pointers refer to cars inside `races`, so sorting moves no results; they are valid only
    // while that vector is unchanged.
    std::vector<const CarResult*> cars;
    for (const RaceResult& race : races)
        for (const CarResult& c : race.cars) cars.push_back(&c);
    std::stable_sort(cars.begin(), cars.end(), [](const CarResult* a, const CarResult* b) { return ranks_before(*a, *b); });

    Table table({"#", "Plug-in", "Controller", "Result", "Time", "Laps", "Waypoints", "Top", "Mean", "Blocked",
                 "Clamped"});
    // Only cars without an error take a place number, and since the others sort last the numbering
    // has no gaps. A car that did not finish is still numbered.
    int place = 0;
    std::vector<std::string> errors;
    for (const CarResult* c : cars) {
        if (!c->error.empty()) {
            // rfind with position 0 tests whether the error already starts with the file name, so
            // the name is not printed twice.
            errors.push_back(c->error.rfind(c->file, 0) == 0 ? c->error : c->file + ": " + c->error);
            table.add({"-", c->label, shorten(c->controller, 36), "error", "-", "-", "-", "-", "-", "-", "-"});
            continue;
        }
        std::string laps;
        for (double lap : c->lap_times) laps += (laps.empty() ? "" : " ") + format_time(lap);
        table.add({std::to_string(++place), c->label, shorten(c->controller, 36), c->finished ? "finished" : "DNF",
                   c->finished ? format_time(c->race_time) : "-", laps.empty() ? "-" : laps,
                   std::to_string(c->waypoints_passed) + "/" + std::to_string(c->waypoints_total),
                   fixed(c->top_speed, 1), fixed(c->mean_speed, 1), std::to_string(c->blocked_steps),
                   std::to_string(c->clamped.total())});
    }
    // One flag per column, in heading order. A new column needs an entry here, in the headings and
    // in both add calls.
    std::string text = table.render({true, false, false, false, true, false, true, true, true, true, true});
    for (const std::string& e : errors) text += "error: " + display_text(e) + "\n";
    return text;
}

std::string tournament_table(const std::vector<RaceResult>& races) {
    return standings_table(compute_standings(races));
}

}  // namespace karvona::host

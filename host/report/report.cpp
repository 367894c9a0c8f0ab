/*
 * Turns race results into JSON and back, and into the tables and messages shown to a user.
 * race_to_json and race_from_json go through paired helpers for cars, faults, debug channels and
 * traces, and the two sides of a pair must agree on key names. ResultsJsonWriter streams races
 * through race_to_json: add for each race, then finish once, which closes the document. On the
 * text side, results_table sorts the cars with ranks_before, marks times against best_times and
 * puts errors and result_notes below the table. The writer's race count is the only state kept
 * between calls.
 */
#include "karvona/host/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>

#include "karvona/host/display_text.h"
#include "karvona/host/number_text.h"
#include "text_table.h"

namespace karvona::host {

using nlohmann::json;
using nlohmann::ordered_json;

// Takes the whole minutes off and prints the rest as seconds, zero-padded to five characters:
// 83.45 splits into 1 and 23.45, and 5 gives "0:05.00". A NaN, an infinity or a negative time
// gives "-", so callers need not test for one.
std::string format_time(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) return "-";
    const int minutes = static_cast<int>(seconds / 60.0);
    char text[32];
    (void)std::snprintf(text, sizeof text, "%d:%05.2f", minutes, seconds - 60.0 * minutes);
    return text;
}

std::string json_text(const ordered_json& doc) {
    // The library's default error handler throws on invalid UTF-8; `replace` keeps one odd file
    // name from losing the whole document. nested_text must pass the same arguments, or the
    // streamed results would differ from this text.
    return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

namespace {

// A value's text as json_text writes it `depth` levels down: every line after
// the first indented by 2 spaces per level (strings hold no raw line ends).
std::string nested_text(const ordered_json& value, int depth) {
    const std::string text = value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    // At depth 1 the value {"a": 1} has its member line indented by 2 + 2 spaces and its closing
    // brace by 2. The first line gets no indent because the caller has already written what stands
    // before it.
    const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
    std::string out;
    // The extra eighth is room for the added indents; too little costs a reallocation, nothing
    // else.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

}  // namespace

// The first call also opens the document and the array; later calls write the comma that separates
// a race from the one before. The array stays open, so the output is not valid JSON until finish
// has run. Depth 2 because a race sits in an array inside the top object.
void ResultsJsonWriter::add(const RaceResult& race) {
    out_ << (races_++ == 0 ? "{\n  \"races\": [\n    " : ",\n    ") << nested_text(race_to_json(race), 2);
}

void ResultsJsonWriter::finish(const ordered_json& rest) {
    // With no race added the opening is still unwritten, and the library prints an empty array as
    // [] on one line, so this does the same.
    out_ << (races_ == 0 ? "{\n  \"races\": []" : "\n  ]");
    // "races" always stands before these members, so each one starts with a comma. The key is
    // dumped as a JSON string to get its quotes and escapes. `rest` should hold no "races" of its
    // own, which would put that key in the document twice.
    for (const auto& item : rest.items())
        out_ << ",\n  " << nested_text(ordered_json(item.key()), 1) << ": " << nested_text(item.value(), 1);
    out_ << "\n}\n";
}

void write_results_json(std::ostream& out, const std::vector<RaceResult>& races, const ordered_json& rest) {
    ResultsJsonWriter writer(out);
    for (const RaceResult& race : races) writer.add(race);
    writer.finish(rest);
}

// Looks at every car, whether or not it finished, so a car that stopped on its last lap can still
// hold the best lap.
BestTimes best_times(const std::vector<RaceResult>& races) {
    BestTimes best;
    // NaN stands for "no time yet". It compares false with everything, so without the isnan test
    // the first time would never be taken. Times of 31.2, 30.8 and 31.0 leave 30.8.
    auto keep_lower = [](double& kept, double t) {
        if (std::isnan(kept) || t < kept) kept = t;
    };
    for (const RaceResult& race : races)
        for (const CarResult& c : race.cars) {
            for (double lap : c.lap_times) keep_lower(best.lap, lap);
            // A lap's list may be shorter than the number of sectors, so the index is held within
            // both sizes; entries past the third are ignored.
            for (const std::vector<double>& lap : c.sector_times)
                for (std::size_t s = 0; s < lap.size() && s < best.sectors.size(); ++s)
                    keep_lower(best.sectors[s], lap[s]);
        }
    return best;
}

namespace {

// The telemetry rows as columns (only passed between processes).
ordered_json trace_to_json(const std::vector<TelemetryRow>& rows) {
    // One array per field, so that a field's name is written once and not for every row. The names
    // are the ones trace_from_json asks for; a field added here needs a line there too.
    ordered_json columns;
    auto column = [&](const char* name, auto field) {
        ordered_json values = ordered_json::array();
        for (const TelemetryRow& r : rows) values.push_back(field(r));
        columns[name] = std::move(values);
    };
    column("t", [](const TelemetryRow& r) { return r.t; });
    column("x", [](const TelemetryRow& r) { return r.x; });
    column("y", [](const TelemetryRow& r) { return r.y; });
    column("heading", [](const TelemetryRow& r) { return r.heading; });
    column("speed", [](const TelemetryRow& r) { return r.speed; });
    column("torque", [](const TelemetryRow& r) { return r.torque; });
    column("steer", [](const TelemetryRow& r) { return r.steer; });
    column("brakes", [](const TelemetryRow& r) { return r.brakes; });
    column("blocked", [](const TelemetryRow& r) { return r.blocked; });
    column("waypoint", [](const TelemetryRow& r) { return r.waypoint; });
    column("wall_contact", [](const TelemetryRow& r) { return r.wall_contact; });
    column("slip", [](const TelemetryRow& r) { return r.slip; });
    column("distance", [](const TelemetryRow& r) { return r.distance; });
    column("impact", [](const TelemetryRow& r) { return r.impact; });
    column("clamped", [](const TelemetryRow& r) { return r.clamped; });
    return columns;
}

std::vector<TelemetryRow> trace_from_json(const json& columns) {
    // The length of "t" decides the number of rows, which are all made up front and then filled
    // one column at a time.
    std::vector<TelemetryRow> rows(columns.at("t").size());
    auto column = [&](const char* name, auto store) {
        const json& values = columns.at(name);
        // Indexing a const JSON array is unchecked, so a short column would be read past its end.
        // With 301 values in "t" and 300 in "x" this throws and names "x".
        if (values.size() != rows.size())
            throw std::runtime_error(std::string("trace column ") + name + ": wrong length");
        for (std::size_t i = 0; i < rows.size(); ++i) store(rows[i], values[i]);
    };
    column("t", [](TelemetryRow& r, const json& v) { r.t = v.get<double>(); });
    column("x", [](TelemetryRow& r, const json& v) { r.x = v.get<double>(); });
    column("y", [](TelemetryRow& r, const json& v) { r.y = v.get<double>(); });
    column("heading", [](TelemetryRow& r, const json& v) { r.heading = v.get<double>(); });
    column("speed", [](TelemetryRow& r, const json& v) { r.speed = v.get<double>(); });
    column("torque", [](TelemetryRow& r, const json& v) { r.torque = v.get<double>(); });
    column("steer", [](TelemetryRow& r, const json& v) { r.steer = v.get<double>(); });
    column("brakes", [](TelemetryRow& r, const json& v) { r.brakes = v.get<double>(); });
    column("blocked", [](TelemetryRow& r, const json& v) { r.blocked = v.get<int>(); });
    column("waypoint", [](TelemetryRow& r, const json& v) { r.waypoint = v.get<int>(); });
    column("wall_contact", [](TelemetryRow& r, const json& v) { r.wall_contact = v.get<bool>(); });
    column("slip", [](TelemetryRow& r, const json& v) { r.slip = v.get<double>(); });
    column("distance", [](TelemetryRow& r, const json& v) { r.distance = v.get<double>(); });
    column("impact", [](TelemetryRow& r, const json& v) { r.impact = v.get<double>(); });
    column("clamped", [](TelemetryRow& r, const json& v) { r.clamped = v.get<unsigned>(); });
    return rows;
}

// A step of 0 means the fault belongs to no step; step and time are then both null, so that 0 is
// not taken for a real moment in the race.
ordered_json fault_to_json(const Fault& f) {
    return {{"call", f.call},
            {"step", f.step > 0 ? ordered_json(f.step) : ordered_json(nullptr)},
            {"time", f.step > 0 ? ordered_json(f.time) : ordered_json(nullptr)},
            {"after_race", f.after_race},
            {"last_state", {{"x", f.x}, {"y", f.y}, {"heading", f.heading}, {"speed", f.speed}}}};
}

Fault fault_from_json(const json& f) {
    Fault fault;
    fault.call = f.at("call").get<std::string>();
    // at() comes first because it throws on a missing key, while [] on a const object requires the
    // key to exist. A null leaves the field as Fault initialises it.
    if (!f.at("step").is_null()) fault.step = f["step"].get<long>();
    if (!f.at("time").is_null()) fault.time = f["time"].get<double>();
    fault.after_race = f.at("after_race").get<bool>();
    const json& s = f.at("last_state");
    fault.x = s.at("x").get<double>();
    fault.y = s.at("y").get<double>();
    fault.heading = s.at("heading").get<double>();
    fault.speed = s.at("speed").get<double>();
    return fault;
}

ordered_json debug_to_json(const DebugChannel& debug) {
    // marks and mark_lines are parallel lists: entry i of both describes one mark, so mark_lines
    // must be at least as long as marks. debug_from_json fills them in step.
    ordered_json marks = ordered_json::array();
    for (std::size_t i = 0; i < debug.marks.size(); ++i)
        marks.push_back({{"name", debug.marks[i]}, {"line", bool(debug.mark_lines[i])}});
    return {{"values", debug.values}, {"marks", marks}, {"non_finite", debug.non_finite}, {"dropped", debug.dropped}};
}

DebugChannel debug_from_json(const json& d) {
    DebugChannel debug;
    // car_to_json writes "debug" only for an exported channel, so the presence of the key carries
    // this flag and no member is needed for it.
    debug.exported = true;
    debug.values = d.at("values").get<std::vector<std::string>>();
    for (const json& m : d.at("marks")) {
        debug.marks.push_back(m.at("name").get<std::string>());
        debug.mark_lines.push_back(m.at("line").get<bool>());
    }
    debug.non_finite = d.at("non_finite").get<long long>();
    debug.dropped = d.at("dropped").get<long long>();
    return debug;
}

// Keys written under an `if` are left out when there is nothing to tell, and car_from_json takes
// their absence to mean that. Some figures are derived for the reader of the file and not read
// back: the clamped total, the wall contact time and the time of the wreck.
ordered_json car_to_json(const CarResult& c, double dt, bool trace) {
    ordered_json car;
    car["label"] = c.label;
    car["file"] = c.file;
    if (!c.parameters.empty()) {
        car["parameters"] = ordered_json::array();
        for (const Parameter& p : c.parameters) car["parameters"].push_back({{"name", p.name}, {"value", p.value}});
    }
    car["controller"] = c.controller;
    if (!c.error.empty()) car["error"] = c.error;
    if (!c.fault.call.empty()) car["fault"] = fault_to_json(c.fault);
    car["finished"] = c.finished;
    // Null for a car that did not finish, whatever race_time holds.
    car["race_time"] = c.finished ? ordered_json(c.race_time) : ordered_json(nullptr);
    car["lap_times"] = c.lap_times;
    car["sector_times"] = c.sector_times;
    car["waypoints_passed"] = c.waypoints_passed;
    car["waypoints_total"] = c.waypoints_total;
    car["distance"] = c.distance;
    car["top_speed"] = c.top_speed;
    car["mean_speed"] = c.mean_speed;
    car["steps"] = c.steps;
    car["blocked_steps"] = c.blocked_steps;
    if (c.blocked_at_end > 0.0) car["blocked_at_end"] = c.blocked_at_end;
    car["clamped"] = {{"total", c.clamped.total()},
                      {"torque", c.clamped.torque},
                      {"steer", c.clamped.steer},
                      {"brakes", c.clamped.brakes},
                      {"non_finite", c.clamped.non_finite}};
    // Lists just the outputs that had non-finite steps, each with its first step and its count;
    // the reader treats an output that is not listed as having had none.
    if (c.clamped.non_finite > 0) {
        ordered_json outputs;
        auto output = [&](const char* name, const NonFiniteOutputs::Output& o) {
            if (o.steps > 0) outputs[name] = {{"first_step", o.first_step}, {"steps", o.steps}};
        };
        output("torque", c.non_finite.torque);
        output("steer", c.non_finite.steer);
        output("brakes", c.non_finite.brakes);
        car["non_finite"] = outputs;
    }
    car["wall"] = {{"impacts", c.wall.impacts},
                   {"hardest_impact", c.wall.hardest_impact},
                   {"contact_time", c.wall_time(dt)},
                   {"contact_steps", c.wall.contact_steps},
                   {"damage", c.wall.damage}};
    // Step 0 means not wrecked. The time follows from the step: 812 steps of 1/30 s are 27.07 s.
    if (c.wrecked_step > 0)
        car["wrecked"] = {{"step", c.wrecked_step}, {"time", static_cast<double>(c.wrecked_step) * dt}};
    car["tuning"] = {{"torque_balance", c.torque_balance}, {"brake_balance", c.brake_balance}};
    if (c.debug.exported) car["debug"] = debug_to_json(c.debug);
    if (!c.log_file.empty()) car["log_file"] = c.log_file;
    if (!c.telemetry_file.empty()) car["telemetry_file"] = c.telemetry_file;
    if (trace) car["trace"] = trace_to_json(c.trace);
    return car;
}

// Keys read with at() are required and throw when missing; those tested with contains() are
// optional and leave the field as CarResult initialises it. That test must stay in front of each
// [], which needs the key to exist in a const object.
CarResult car_from_json(const json& car) {
    CarResult c;
    c.label = car.at("label").get<std::string>();
    c.file = car.at("file").get<std::string>();
    if (car.contains("parameters"))
        for (const auto& p : car.at("parameters"))
            c.parameters.push_back({p.at("name").get<std::string>(), p.at("value").get<double>()});
    c.controller = car.at("controller").get<std::string>();
    if (car.contains("error")) c.error = car["error"].get<std::string>();
    if (car.contains("fault")) c.fault = fault_from_json(car["fault"]);
    c.finished = car.at("finished").get<bool>();
    // Depends on `finished` being read first: race_time is null for the others, and get<double>()
    // throws on a null.
    if (c.finished) c.race_time = car.at("race_time").get<double>();
    c.lap_times = car.at("lap_times").get<std::vector<double>>();
    if (car.contains("sector_times")) c.sector_times = car["sector_times"].get<std::vector<std::vector<double>>>();
    c.waypoints_passed = car.at("waypoints_passed").get<int>();
    c.waypoints_total = car.at("waypoints_total").get<int>();
    c.distance = car.at("distance").get<double>();
    c.top_speed = car.at("top_speed").get<double>();
    c.mean_speed = car.at("mean_speed").get<double>();
    c.steps = car.at("steps").get<long>();
    c.blocked_steps = car.at("blocked_steps").get<long>();
    if (car.contains("blocked_at_end")) c.blocked_at_end = car["blocked_at_end"].get<double>();
    // "total" is not read, since it comes from c.clamped.total() and not from a stored count.
    const json& k = car.at("clamped");
    c.clamped.torque = k.at("torque").get<long>();
    c.clamped.steer = k.at("steer").get<long>();
    c.clamped.brakes = k.at("brakes").get<long>();
    c.clamped.non_finite = k.at("non_finite").get<long>();
    if (car.contains("non_finite")) {
        const json& nf = car["non_finite"];
        auto output = [&](const char* name, NonFiniteOutputs::Output& o) {
            // An output left out by car_to_json had no such step, so its fields stay as they are.
            if (!nf.contains(name)) return;
            o.first_step = nf[name].at("first_step").get<long>();
            o.steps = nf[name].at("steps").get<long>();
        };
        output("torque", c.non_finite.torque);
        output("steer", c.non_finite.steer);
        output("brakes", c.non_finite.brakes);
    }
    if (car.contains("wall")) {
        const json& w = car["wall"];
        c.wall.impacts = w.at("impacts").get<long>();
        c.wall.hardest_impact = w.at("hardest_impact").get<double>();
        c.wall.contact_steps = w.at("contact_steps").get<long>();
        c.wall.damage = w.at("damage").get<double>();
    }
    if (car.contains("wrecked")) c.wrecked_step = car["wrecked"].at("step").get<long>();
    c.torque_balance = car.at("tuning").at("torque_balance").get<float>();
    c.brake_balance = car.at("tuning").at("brake_balance").get<float>();
    if (car.contains("debug")) c.debug = debug_from_json(car["debug"]);
    if (car.contains("log_file")) c.log_file = car["log_file"].get<std::string>();
    if (car.contains("telemetry_file")) c.telemetry_file = car["telemetry_file"].get<std::string>();
    // Present only when the race was written with `trace`; otherwise the car's trace stays empty.
    if (car.contains("trace")) c.trace = trace_from_json(car["trace"]);
    return c;
}

}  // namespace

ordered_json race_to_json(const RaceResult& race, bool trace) {
    ordered_json doc;
    doc["track"] = race.track;
    doc["laps"] = race.laps;
    doc["dt"] = race.dt;
    doc["max_time"] = race.max_time;
    doc["duration"] = race.duration;
    doc["sector_ends"] = race.sector_ends;
    // The bests of this race alone. They can be slower than the ones results_table marks, which
    // are taken over all the races it is given.
    const BestTimes best = best_times({race});
    ordered_json best_sectors = ordered_json::array();
    // A sector that no car completed is NaN here, for which JSON has no number.
    for (double t : best.sectors) best_sectors.push_back(number_or_null(t));
    doc["best"] = {{"lap_time", number_or_null(best.lap)}, {"sector_times", best_sectors}};
    doc["cars"] = ordered_json::array();
    for (const CarResult& c : race.cars) doc["cars"].push_back(car_to_json(c, race.dt, trace));
    return doc;
}

// "best" is not read back, as it can be worked out again from the cars. "sector_ends" may be
// missing and is then left empty.
RaceResult race_from_json(const json& doc) {
    RaceResult race;
    race.track = doc.at("track").get<std::string>();
    race.laps = doc.at("laps").get<int>();
    race.dt = doc.at("dt").get<double>();
    race.max_time = doc.at("max_time").get<double>();
    race.duration = doc.at("duration").get<double>();
    if (doc.contains("sector_ends")) race.sector_ends = doc["sector_ends"].get<std::vector<int>>();
    for (const json& car : doc.at("cars")) race.cars.push_back(car_from_json(car));
    return race;
}

namespace {

// A time with "*" when it is the best of its kind.
std::string marked_time(double t, double best) { return format_time(t) + (t == best ? "*" : ""); }

// A car's best time in each sector, "-" for one it never completed.
std::string best_sectors(const CarResult& c, const BestTimes& best) {
    // A car without any sector times gets a single "-"; otherwise there is one entry per sector,
    // such as "0:27.10 0:30.02* -".
    if (c.sector_times.empty()) return "-";
    std::string text;
    for (std::size_t s = 0; s < best.sectors.size(); ++s) {
        // Starts as NaN so that the first lap that reached this sector sets it; if none did, it
        // stays NaN and prints as "-".
        double own = std::nan("");
        for (const std::vector<double>& lap : c.sector_times)
            if (s < lap.size() && (std::isnan(own) || lap[s] < own)) own = lap[s];
        text += (s == 0 ? "" : " ") + (std::isnan(own) ? std::string("-") : marked_time(own, best.sectors[s]));
    }
    return text;
}

}  // namespace

// Each test decides only when the two cars differ in it, which keeps this a strict ordering as
// std::stable_sort requires: a car compared with itself gives false. Race time counts only between
// finished cars. Two finished cars with equal times go on to waypoints and then to the label.
bool ranks_before(const CarResult& a, const CarResult& b) {
    if (a.has_result() != b.has_result()) return a.has_result();
    if (a.finished != b.finished) return a.finished;
    if (a.finished && a.race_time != b.race_time) return a.race_time < b.race_time;
    if (a.waypoints_passed != b.waypoints_passed) return a.waypoints_passed > b.waypoints_passed;
    return a.label < b.label;
}

namespace {

// "4 (26.1) 0.23s 402": impacts, the hardest, time against the edge, damage;
// "0" for a car that never touched it.
std::string wall_text(const CarResult& c, double dt) {
    // Tests contact steps and not impacts, so a car with contact time but no counted impact still
    // shows its figures.
    if (c.wall.contact_steps == 0) return "0";
    return std::to_string(c.wall.impacts) + " (" + fixed(c.wall.hardest_impact, 1) + ") " + fixed(c.wall_time(dt), 2) +
           "s " + fixed(c.wall.damage, 0);
}

// "1,819"
std::string grouped(long n) {
    // The sign is taken off first so that it is not counted as a digit when the commas are placed.
    std::string digits = std::to_string(n < 0 ? -n : n), text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: in 1819 that is before the
        // 8, with three left. The i > 0 test keeps 301 from becoming ",301".
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return (n < 0 ? "-" : "") + text;
}

// "step 301 (0:10.03)"
std::string step_text(long step, double dt) {
    // With steps of 1/30 s, step 301 is 10.033 s and gives "step 301 (0:10.03)".
    return "step " + std::to_string(step) + " (" + format_time(static_cast<double>(step) * dt) + ")";
}

}  // namespace

// The wreck comes first, then the outputs in a fixed order; a car with nothing to tell gives an
// empty list. Step numbers start at 1 here, 0 standing for "did not happen".
std::vector<std::string> result_notes(const CarResult& car, double dt) {
    std::vector<std::string> notes;
    if (car.wrecked_step > 0) notes.push_back("wrecked at " + step_text(car.wrecked_step, dt));
    const std::pair<const char*, const NonFiniteOutputs::Output*> outputs[] = {
        {"torque", &car.non_finite.torque}, {"steer", &car.non_finite.steer}, {"brakes", &car.non_finite.brakes}};
    for (const auto& [name, o] : outputs)
        if (o->steps > 0)
            notes.push_back(std::string(name) + " not finite from " + step_text(o->first_step, dt) + " for " +
                            grouped(o->steps) + (o->steps == 1 ? " step" : " steps"));
    return notes;
}

std::string results_table(const std::vector<RaceResult>& races) {
    struct Row {
        // Points into `races`, which outlives the rows, so sorting moves small rows and not whole
        // results with their traces. dt is kept beside it because races may have different step
        // lengths.
        const CarResult* car;
        double dt;
    };
    std::vector<Row> rows;
    for (const RaceResult& race : races)
        for (const CarResult& c : race.cars) rows.push_back({&c, race.dt});
    // Stable, so cars that rank equal in everything, label included, keep the order in which their
    // races were given.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return ranks_before(*a.car, *b.car); });

    const BestTimes best = best_times(races);
    Table table({"#", "Plug-in", "Controller", "Result", "Time", "Laps", "Sectors (best)", "Waypoints", "Top", "Mean",
                 "Blocked", "Wall", "Clamped"});
    int place = 0;
    bool any_wall = false;
    std::vector<std::string> errors, notes;
    for (const Row& row : rows) {
        const CarResult* c = row.car;
        // Puts the file in front unless the error already begins with it, so that it is not named
        // twice.
        if (!c->error.empty()) errors.push_back(c->error.rfind(c->file, 0) == 0 ? c->error : c->file + ": " + c->error);
        for (const std::string& note : result_notes(*c, row.dt)) notes.push_back(c->label + ": " + note);
        if (!c->has_result()) {
            // A fault mid-race: what it drove until then, with the reason below.
            const bool drove = !c->fault.call.empty() && c->steps > 0;
            any_wall = any_wall || drove;
            table.add({"-", c->label, shorten(c->controller, 36), drove ? "fault" : "error", "-", "-", "-",
                       drove ? std::to_string(c->waypoints_passed) + "/" + std::to_string(c->waypoints_total) : "-",
                       drove ? fixed(c->top_speed, 1) : "-", drove ? fixed(c->mean_speed, 1) : "-",
                       drove ? std::to_string(c->blocked_steps) : "-", drove ? wall_text(*c, row.dt) : "-",
                       drove ? std::to_string(c->clamped.total()) : "-"});
            continue;
        }
        // Cars with a result sort before those without, so the places count 1, 2, 3 down the table
        // without a gap and the "-" rows follow.
        any_wall = true;
        std::string laps;
        for (double lap : c->lap_times) laps += (laps.empty() ? "" : " ") + marked_time(lap, best.lap);
        // Finishing is tested first, so a car that has a wrecked step and yet finished is shown as
        // finished; its note still tells of the wreck.
        const char* result = c->finished ? "finished" : c->wrecked_step > 0 ? "wrecked" : "DNF";
        table.add({std::to_string(++place), c->label, shorten(c->controller, 36), result,
                   c->finished ? format_time(c->race_time) : "-", laps.empty() ? "-" : laps, best_sectors(*c, best),
                   std::to_string(c->waypoints_passed) + "/" + std::to_string(c->waypoints_total),
                   fixed(c->top_speed, 1), fixed(c->mean_speed, 1), std::to_string(c->blocked_steps),
                   wall_text(*c, row.dt), std::to_string(c->clamped.total())});
    }
    // One flag for each of the 13 columns, in the order of the header above. A new column needs a
    // change here, in the header and in both add calls.
    std::string text =
        table.render({true, false, false, false, true, false, false, true, true, true, true, true, true});
    // display_text also turns a line end inside a message into '?', so each error or note stays on
    // one line.
    for (const std::string& e : errors) text += "error: " + display_text(e) + "\n";
    for (const std::string& n : notes) text += "note: " + display_text(n) + "\n";
    // Testing the first sector covers the other two: a lap's times are stored from the first
    // sector on, so a later one cannot be there without it.
    if (!std::isnan(best.lap) || !std::isnan(best.sectors[0])) text += "* best lap or sector time\n";
    if (any_wall)
        text += "Wall: impacts on the road's edge (the hardest, in units/s into it), time against it, damage\n";
    return text;
}

// Goes by the error text alone, in the order of races and cars and not by rank. The whole line is
// cleaned in one go because label, track and reason may each hold odd bytes; the line end is added
// afterwards, or it would become '?' as well.
std::string failure_lines(const std::vector<RaceResult>& races) {
    std::string text;
    for (const RaceResult& race : races)
        for (const CarResult& c : race.cars)
            if (!c.error.empty())
                text += "error: " + display_text(c.label + " on " + race.track + ": " + c.error) + "\n";
    return text;
}

}  // namespace karvona::host

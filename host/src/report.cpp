#include "karvona/host/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

namespace karvona::host {

using nlohmann::json;
using nlohmann::ordered_json;

std::string format_time(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) return "-";
    const int minutes = static_cast<int>(seconds / 60.0);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%05.2f", minutes, seconds - 60.0 * minutes);
    return text;
}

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
        car["race_time"] = c.finished ? ordered_json(c.race_time) : ordered_json(nullptr);
        car["lap_times"] = c.lap_times;
        car["waypoints_passed"] = c.waypoints_passed;
        car["waypoints_total"] = c.waypoints_total;
        car["distance"] = c.distance;
        car["top_speed"] = c.top_speed;
        car["mean_speed"] = c.mean_speed;
        car["steps"] = c.steps;
        car["blocked_steps"] = c.blocked_steps;
        car["clamped"] = {{"total", c.clamped.total()},
                          {"torque", c.clamped.torque},
                          {"steer", c.clamped.steer},
                          {"brakes", c.clamped.brakes},
                          {"non_finite", c.clamped.non_finite}};
        car["tuning"] = {{"torque_balance", c.torque_balance}, {"brake_balance", c.brake_balance}};
        if (!c.log_file.empty()) car["log_file"] = c.log_file;
        if (!c.telemetry_file.empty()) car["telemetry_file"] = c.telemetry_file;
        if (trace) {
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
        if (c.finished) c.race_time = car.at("race_time").get<double>();
        c.lap_times = car.at("lap_times").get<std::vector<double>>();
        c.waypoints_passed = car.at("waypoints_passed").get<int>();
        c.waypoints_total = car.at("waypoints_total").get<int>();
        c.distance = car.at("distance").get<double>();
        c.top_speed = car.at("top_speed").get<double>();
        c.mean_speed = car.at("mean_speed").get<double>();
        c.steps = car.at("steps").get<long>();
        c.blocked_steps = car.at("blocked_steps").get<long>();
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
            for (std::size_t i = 0; i + 2 < flat.size(); i += 3) c.trace.push_back({flat[i], flat[i + 1], flat[i + 2]});
        }
        race.cars.push_back(std::move(c));
    }
    return race;
}

namespace {

// A plain text table: columns padded to their widest cell.
class Table {
public:
    explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    // Columns listed in `right` are right-aligned.
    std::string render(const std::vector<bool>& right) const {
        std::vector<std::size_t> width(rows_.front().size(), 0);
        for (const auto& row : rows_)
            for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], display_width(row[i]));
        std::ostringstream out;
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            std::string line;
            for (std::size_t i = 0; i < rows_[r].size(); ++i) {
                const std::string& cell = rows_[r][i];
                const std::string pad(width[i] - display_width(cell), ' ');
                const bool align_right = i < right.size() && right[i];
                line += align_right ? pad + cell : cell + pad;
                if (i + 1 < rows_[r].size()) line += "  ";
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out << line << "\n";
            if (r == 0) {
                std::size_t total = 0;
                for (std::size_t w : width) total += w + 2;
                out << std::string(total - 2, '-') << "\n";
            }
        }
        return out.str();
    }

private:
    static std::size_t display_width(const std::string& text) {
        std::size_t n = 0;
        for (unsigned char c : text)
            if ((c & 0xC0) != 0x80) ++n;  // count UTF-8 lead bytes only
        return n;
    }
    std::vector<std::vector<std::string>> rows_;
};

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string shorten(const std::string& text, std::size_t max) {
    if (text.size() <= max) return text;
    return text.substr(0, max - 3) + "...";
}

bool ranks_before(const CarResult& a, const CarResult& b) {
    if (a.error.empty() != b.error.empty()) return a.error.empty();
    if (a.finished != b.finished) return a.finished;
    if (a.finished && a.race_time != b.race_time) return a.race_time < b.race_time;
    if (a.waypoints_passed != b.waypoints_passed) return a.waypoints_passed > b.waypoints_passed;
    return a.label < b.label;
}

}  // namespace

std::string results_table(const std::vector<RaceResult>& races) {
    std::vector<const CarResult*> cars;
    for (const RaceResult& race : races)
        for (const CarResult& c : race.cars) cars.push_back(&c);
    std::stable_sort(cars.begin(), cars.end(), [](const CarResult* a, const CarResult* b) { return ranks_before(*a, *b); });

    Table table({"#", "Plug-in", "Controller", "Result", "Time", "Laps", "Waypoints", "Top", "Mean", "Blocked",
                 "Clamped"});
    int place = 0;
    std::vector<std::string> errors;
    for (const CarResult* c : cars) {
        if (!c->error.empty()) {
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
    std::string text = table.render({true, false, false, false, true, false, true, true, true, true, true});
    for (const std::string& e : errors) text += "error: " + e + "\n";
    return text;
}

std::string tournament_table(const std::vector<RaceResult>& races) {
    std::vector<std::string> tracks, labels;
    std::map<std::pair<std::string, std::string>, const CarResult*> cell;
    for (const RaceResult& race : races) {
        if (std::find(tracks.begin(), tracks.end(), race.track) == tracks.end()) tracks.push_back(race.track);
        for (const CarResult& c : race.cars) {
            if (std::find(labels.begin(), labels.end(), c.label) == labels.end()) labels.push_back(c.label);
            cell[{c.label, race.track}] = &c;
        }
    }
    std::vector<std::string> header{"Plug-in", "Finished"};
    header.insert(header.end(), tracks.begin(), tracks.end());
    Table table(header);
    for (const std::string& label : labels) {
        std::vector<std::string> row{label};
        int finished = 0;
        std::vector<std::string> times;
        for (const std::string& track : tracks) {
            auto it = cell.find({label, track});
            if (it == cell.end()) {
                times.push_back("");
                continue;
            }
            const CarResult& c = *it->second;
            if (!c.error.empty()) times.push_back("error");
            else if (c.finished) {
                times.push_back(format_time(c.race_time));
                ++finished;
            } else
                times.push_back("DNF " + std::to_string(c.waypoints_passed) + "/" + std::to_string(c.waypoints_total));
        }
        row.push_back(std::to_string(finished) + "/" + std::to_string(tracks.size()));
        row.insert(row.end(), times.begin(), times.end());
        table.add(row);
    }
    std::vector<bool> right(header.size(), true);
    right[0] = false;
    return table.render(right);
}

}  // namespace karvona::host

#include "karvona/host/merge.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "input/input_file.h"
#include "input/json_input.h"
#include "karvona/host/number_text.h"
#include "karvona/host/report.h"

namespace karvona::host {

using nlohmann::json;

namespace {

// One part of a sharded run: its header, and how many races it holds.
struct Part {
    std::string file;
    json shard, campaign;
    std::size_t races = 0;
};

[[noreturn]] void refuse(const std::string& file, const std::string& field, const std::string& why) {
    throw std::runtime_error(file + ": " + field + ": " + why);
}

std::uint64_t whole(const json& shard, const std::string& file, const char* key) {
    if (!shard.contains(key)) refuse(file, std::string("shard.") + key, "missing");
    const json& value = shard[key];
    if (!value.is_number_unsigned())
        refuse(file, std::string("shard.") + key, "expected a whole number, found " + value.dump());
    return value.get<std::uint64_t>();
}

// The shard header: whole numbers, the part's courses where its index puts them.
void check_header(const Part& part) {
    const std::string& file = part.file;
    const std::uint64_t index = whole(part.shard, file, "index"), count = whole(part.shard, file, "count");
    const std::uint64_t first = whole(part.shard, file, "first"), end = whole(part.shard, file, "end");
    const std::uint64_t courses = whole(part.shard, file, "courses");
    if (count < 1 || count > courses)
        refuse(file, "shard.count", "expected 1 to shard.courses (" + std::to_string(courses) + ")");
    if (index < 1 || index > count)
        refuse(file, "shard.index", "expected 1 to shard.count (" + std::to_string(count) + ")");
    if (first != (index - 1) * courses / count || end != index * courses / count)
        refuse(file, "shard.first",
               "part " + std::to_string(index) + "/" + std::to_string(count) + " of " + std::to_string(courses) +
                   " courses is courses " + std::to_string((index - 1) * courses / count) + " to " +
                   std::to_string(index * courses / count));
    if (!part.shard.contains("run") || !part.shard["run"].is_object())
        refuse(file, "shard.run", "missing (not a part of a run of this karvona-race)");
}

// The first key of `a` (an object) whose value differs in `b`, "" when none.
std::string differing_key(const json& a, const json& b, const std::string& prefix) {
    if (!a.is_object() || !b.is_object()) return a == b ? "" : prefix;
    for (const auto& [key, value] : a.items())
        if (!b.contains(key) || b[key] != value) return prefix + "." + key;
    for (const auto& [key, value] : b.items())
        if (!a.contains(key)) return prefix + "." + key;
    return "";
}

// The name the run gives course `c` (from 0): a given track's, else the
// generated course's ("gen-S-K", or with "-2"... where a given track took it).
bool course_name_fits(const std::string& name, std::uint64_t c, const json& run, const json& campaign) {
    const json& given = run["tracks"];
    if (c < given.size()) return given[c].is_string() && name == given[c].get<std::string>();
    if (!campaign.is_object() || !campaign.contains("seed")) return false;
    const std::string expected = "gen-" + campaign["seed"].dump() + "-" + std::to_string(c - given.size() + 1);
    if (name == expected) return true;
    return name.rfind(expected + "-", 0) == 0 &&
           name.find_first_not_of("0123456789", expected.size() + 1) == std::string::npos;
}

// Its races are exactly its courses, each raced by every plug-in of the run
// alone: as many as they make.
void check_race_count(const Part& part, std::size_t races) {
    const json& run = part.shard["run"];
    const std::string& file = part.file;
    if (!run.contains("plugins") || !run["plugins"].is_array() || !run.contains("tracks") || !run["tracks"].is_array())
        refuse(file, "shard.run", "no plug-ins or tracks");
    const std::size_t plugins = run["plugins"].size();
    const std::uint64_t first = part.shard["first"].get<std::uint64_t>(), end = part.shard["end"].get<std::uint64_t>();
    const std::uint64_t expected = (end - first) * plugins;
    if (races != expected)
        refuse(file, "races",
               std::to_string(races) + " races where its " + std::to_string(end - first) + " courses and " +
                   std::to_string(plugins) + " plug-ins make " + std::to_string(expected));
}

// Race `i` of the part: its course raced by the run's plug-in for it alone,
// with the run's settings, and every figure a car could have.
void check_race(const Part& part, std::size_t i, const RaceResult& race) {
    const json& run = part.shard["run"];
    const std::string& file = part.file;
    const json& plugins = run["plugins"];
    const std::string at = "races[" + std::to_string(i) + "]";
    const std::uint64_t course = part.shard["first"].get<std::uint64_t>() + i / plugins.size();
    if (!course_name_fits(race.track, course, run, part.campaign))
        refuse(file, at + ".track",
               "\"" + race.track + "\" is not course " + std::to_string(course + 1) + " of the run");
    if (race.cars.size() != 1 || !plugins[i % plugins.size()].is_string() ||
        race.cars[0].label != plugins[i % plugins.size()].get<std::string>())
        refuse(file, at + ".cars", "not the run's plug-in " + plugins[i % plugins.size()].dump() + " alone");
    if (json(race.dt) != run.value("dt", json()))
        refuse(file, at + ".dt", "not the run's " + run.value("dt", json()).dump());
    if (run.value("laps", 0) > 0 && race.laps != run["laps"].get<int>())
        refuse(file, at + ".laps", "not the run's " + run["laps"].dump());
    if (run.value("max_time", 0.0) > 0.0 && race.max_time != run["max_time"].get<double>())
        refuse(file, at + ".max_time", "not the run's " + run["max_time"].dump());
    const CarResult& car = race.cars[0];
    const std::string car_at = at + ".cars[0].";
    if (!(car.race_time >= 0.0 && car.race_time <= race.max_time))
        refuse(file, car_at + "race_time", std::to_string(car.race_time) + " is not within the race's time limit");
    if (car.steps < 0 || static_cast<double>(car.steps) * race.dt > race.max_time + race.dt)
        refuse(file, car_at + "steps", std::to_string(car.steps) + " steps do not fit the race's time limit");
    if (car.waypoints_passed < 0 || car.waypoints_passed > car.waypoints_total)
        refuse(file, car_at + "waypoints_passed",
               std::to_string(car.waypoints_passed) + " of " + std::to_string(car.waypoints_total));
}

// What merge reads of a part besides its races: the header. The tables a
// part holds of its own races are checked as JSON and not kept.
const std::set<std::string>& not_read() {
    static const std::set<std::string> keys{"standings", "robustness"};
    return keys;
}

// A part's header and its count of races, its races read and dropped.
Part read_header(const std::string& file) {
    // Like a track file: a regular file, strict JSON; of any size, as it is
    // read piece by piece.
    const std::unique_ptr<std::istream> in = detail::open_input_stream(file, "results");
    std::size_t races = 0;
    const json doc = detail::parse_json_stream(
        *in, file, "races", [&](std::size_t, const json&) { ++races; }, not_read());
    if (!doc.is_object() || !doc.contains("races") || !doc["races"].is_array() || !doc.contains("shard") ||
        !doc["shard"].is_object())
        throw std::runtime_error(file + ": not the JSON of a part of a run (karvona-race ... --shard K/N --json FILE)");
    Part part{file, doc["shard"], doc.value("campaign", json()), races};
    check_header(part);
    check_race_count(part, races);
    return part;
}

// Reads the part's races again, one at a time, each checked before `done` sees it.
void read_races(const Part& part, const std::function<void(const RaceResult&)>& done) {
    const std::unique_ptr<std::istream> in = detail::open_input_stream(part.file, "results");
    std::size_t races = 0;
    (void)detail::parse_json_stream(
        *in, part.file, "races",
        [&](std::size_t i, const json& value) {
            RaceResult race;
            try {
                race = race_from_json(value);
            } catch (const json::exception&) {
                refuse(part.file, "races[" + std::to_string(i) + "]", "not a race of karvona-race's JSON");
            }
            if (i >= part.races) check_race_count(part, i + 1);  // it grew since it was first read
            check_race(part, i, race);
            ++races;
            done(race);
        },
        not_read());
    if (races != part.races) check_race_count(part, races);
}

}  // namespace

std::optional<Generation> read_run_parts(const std::vector<std::string>& files,
                                         const std::function<void(const RaceResult&)>& race) {
    if (files.empty()) throw std::runtime_error("merge: name the JSON files of the parts");
    // Every header first, so that the parts are known whole and in order
    // before a race is taken; then the races, part by part.
    std::vector<Part> parts;
    parts.reserve(files.size());
    for (const std::string& file : files) parts.push_back(read_header(file));
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
        return a.shard["index"].get<std::uint64_t>() < b.shard["index"].get<std::uint64_t>();
    });
    const Part& first = parts.front();
    const std::uint64_t count = first.shard["count"].get<std::uint64_t>();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const json& shard = parts[i].shard;
        const std::string& name = parts[i].file;
        std::string field = differing_key(first.shard["run"], shard["run"], "shard.run");
        if (field.empty()) field = differing_key(first.campaign, parts[i].campaign, "campaign");
        if (field.empty()) {
            for (const char* key : {"count", "courses"})
                if (shard[key] != first.shard[key]) field = std::string("shard.") + key;
        }
        if (!field.empty()) refuse(name, field, "not the run of " + first.file);
        const std::uint64_t index = shard["index"].get<std::uint64_t>();
        if (index <= i)
            refuse(name, "shard.index",
                   "part " + std::to_string(index) + "/" + std::to_string(count) + " is given twice (also " +
                       parts[i - 1].file + ")");
        if (index != i + 1)
            throw std::runtime_error("merge: part " + std::to_string(i + 1) + "/" + std::to_string(count) +
                                     " is missing");
    }
    if (parts.size() != count)
        throw std::runtime_error("merge: " + plural(count, "part") + " make the run, " + std::to_string(parts.size()) +
                                 " given: part " + std::to_string(parts.size() + 1) + "/" + std::to_string(count) +
                                 " is missing");
    for (const Part& part : parts) read_races(part, race);
    if (first.campaign.is_null()) return std::nullopt;
    return Generation{first.campaign["seed"].get<std::uint64_t>(), first.campaign["generated"].get<std::uint64_t>(),
                      first.campaign.value("given", std::vector<std::string>{})};
}

}  // namespace karvona::host

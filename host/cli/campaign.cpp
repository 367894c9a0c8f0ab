#include "campaign.h"

#include "../input/input_file.h"
#include "../input/json_input.h"
#include "cars.h"
#include "outputs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "karvona/host/generator.h"
#include "karvona/host/number_text.h"
#include "karvona/host/output_file.h"
#include "karvona/host/path_component.h"
#include "karvona/host/report.h"
#include "karvona/host/robustness.h"
#include "karvona/host/standings.h"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace karvona::host::cli {

namespace {

// "gen-S-K" back to its seed and index, for a course named by the generator.
std::optional<host::GeneratedName> generated_from_track_name(const std::string& name) {
    if (name.rfind("gen-", 0) != 0) return std::nullopt;
    std::string colon_form = "gen:" + name.substr(4);
    const std::size_t dash = colon_form.find('-');
    if (dash == std::string::npos) return std::nullopt;
    colon_form[dash] = ':';
    try {
        return host::parse_generated_name(colon_form);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The track file of a course known by name alone: generated or built in;
// empty for a track of the user's.
std::string known_course_text(const std::string& name, const Generation& generation) {
    auto given = [&](const std::string& n) {
        return std::find(generation.given.begin(), generation.given.end(), n) != generation.given.end();
    };
    if (given(name)) return {};
    // A generated course renamed because a given track took its name: "gen-S-K-2".
    const std::size_t dash = name.rfind('-');
    if (dash != std::string::npos && given(name.substr(0, dash))) {
        if (auto gen = generated_from_track_name(name.substr(0, dash)))
            return host::generated_track_text(gen->seed, gen->index);
    }
    if (auto gen = generated_from_track_name(name)) {
        if (host::generated_track_name(gen->seed, gen->index) == name)
            return host::generated_track_text(gen->seed, gen->index);
    }
    return host::builtin_track_text(name);
}

std::size_t count_distinct_labels(const std::vector<host::RaceResult>& results) {
    std::set<std::string> labels;
    for (const host::RaceResult& r : results)
        for (const host::CarResult& c : r.cars) labels.insert(c.label);
    return labels.size();
}

std::size_t count_distinct_tracks(const std::vector<host::RaceResult>& results) {
    std::set<std::string> tracks;
    for (const host::RaceResult& r : results) tracks.insert(r.track);
    return tracks.size();
}

ordered_json generation_json(const Generation& g) {
    ordered_json doc{{"seed", g.seed}, {"generated", g.count}};
    if (!g.given.empty()) doc["given"] = g.given;
    return doc;
}

// Saves each controller's worst courses and lists the worst of them, each
// with the command that races that car on it again: every controller's worst
// first (in rank order), then every one's second worst, and so on.
// The arguments that race the car of that label again: its file as the run
// named it, the label when it is not the file's own name, its parameters.
std::map<std::string, std::string> car_arguments(const std::vector<host::RaceResult>& results) {
    std::map<std::string, std::string> args;
    for (const host::RaceResult& race : results)
        for (const host::CarResult& c : race.cars) {
            if (args.count(c.label)) continue;
            std::string text =
                c.label == fs::path(c.file).stem().string() ? shell_word(c.file) : shell_word(c.label + "=" + c.file);
            for (const host::Parameter& p : c.parameters)
                text += " --param " + shell_word(p.name + "=" + host::parameter_text(p.value));
            args[c.label] = text;
        }
    return args;
}

std::string worst_courses(const host::RobustnessReport& report, const Generation& generation,
                          const TournamentInfo& info, const std::vector<host::RaceResult>& results) {
    const std::string& dir = info.worst_dir;
    std::ostringstream out;
    out << "Worst courses (track files in " << dir << "/):\n";
    std::set<std::string> saved;
    std::map<std::string, std::string> files;
    for (const host::ControllerRobustness& c : report.controllers) {
        for (const host::CourseOutcome& o : c.worst) {
            if (files.count(o.track)) continue;
            std::string file = (fs::path(dir) / (host::path_component(o.track) + ".json")).string();
            const std::string text = known_course_text(o.track, generation);
            if (text.empty()) {
                file = "<your track file of " + o.track + ">";  // it is where it was
            } else {
                // One course that cannot be saved loses no other, nor the run's other outputs.
                try {
                    fs::create_directories(dir);
                    host::write_file_whole(file, text);
                } catch (const std::exception& e) {
                    output_failed(e.what());
                    file = "<not saved: " + file + ">";
                }
            }
            files[o.track] = file;
        }
    }
    const std::map<std::string, std::string> car_args = car_arguments(results);
    std::size_t listed = 0, total = 0;
    for (const host::ControllerRobustness& c : report.controllers) total += c.worst.size();
    for (std::size_t depth = 0; listed < std::min(total, info.worst_listed); ++depth) {
        for (const host::ControllerRobustness& c : report.controllers) {
            if (depth >= c.worst.size() || listed >= info.worst_listed) continue;
            const host::CourseOutcome& o = c.worst[depth];
            const auto args = car_args.find(c.label);
            const std::string& file = files[o.track];
            out << "  " << c.label << ": " << o.track << " ("
                << (o.finished
                        ? host::factor_text(o.time_ratio) + " of the best"
                        : std::string(host::dnf_cause_name(o.cause)) + ", " + std::to_string(o.waypoints_passed) + "/" +
                              std::to_string(o.waypoints_total) + " waypoints")
                << ")\n    " << info.program << " " << (args != car_args.end() ? args->second : shell_word(c.label))
                << " --track " << (file.front() == '<' ? file : shell_word(file)) << " --replay "
                << shell_word(host::path_component(c.label + "-" + o.track) + ".html") << "\n";
            ++listed;
        }
    }
    if (listed < total)
        out << "  ... " << total - listed << " more"
            << " in the JSON (--json; --worst-count N lists more)\n";
    return out.str();
}

}  // namespace

host::Track resolve_track(const std::string& arg) {
    if (auto gen = host::parse_generated_name(arg)) return host::generated_track(gen->seed, gen->index);
    return host::load_track(arg);
}

std::string track_text(const std::string& arg) {
    if (auto gen = host::parse_generated_name(arg)) return host::generated_track_text(gen->seed, gen->index);
    std::string text = host::builtin_track_text(arg);
    if (text.empty())
        throw std::runtime_error(arg + ": no built-in track of that name (see --list-tracks), nor gen:SEED:K");
    return text;
}

std::vector<host::Track> tournament_tracks(const std::vector<std::string>& args, Generation& generation, Shard* shard) {
    std::vector<host::Track> given;
    for (const std::string& arg : args) {
        std::error_code ec;
        if (!host::find_builtin_track(arg) && fs::is_directory(arg, ec)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(arg, ec))
                if (entry.path().extension() == ".json" && entry.is_regular_file(ec)) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            if (files.empty()) throw std::runtime_error(arg + ": no track files (*.json) in this folder");
            for (const fs::path& f : files) given.push_back(host::load_track(f.string()));
        } else {
            given.push_back(resolve_track(arg));
        }
    }
    if (given.empty() && generation.count == 0) given = host::builtin_tracks();
    std::set<std::string> names;
    auto unique_name = [&](host::Track& t) {
        const std::string base = t.name;
        for (int n = 2; names.count(t.name); ++n) t.name = base + "-" + std::to_string(n);
    };
    generation.given.clear();
    for (host::Track& t : given) {
        unique_name(t);
        names.insert(t.name);
        generation.given.push_back(t.name);
    }

    // Courses [first, end) of the whole list: the given tracks, then the
    // generated ones. A shard makes only its own generated courses.
    const std::uint64_t courses = given.size() + generation.count;
    std::uint64_t first = 0, end = courses;
    if (shard != nullptr) {
        if (shard->count > courses)
            throw std::runtime_error("--shard " + std::to_string(shard->index) + "/" + std::to_string(shard->count) +
                                     ": only " + plural(courses, "course") + " to share out");
        first = (shard->index - 1) * courses / shard->count;
        end = shard->index * courses / shard->count;
        shard->first = first;
        shard->end = end;
        shard->courses = courses;
    }
    std::vector<host::Track> tracks;
    for (std::uint64_t i = first; i < end; ++i) {
        if (i < given.size()) {
            tracks.push_back(given[i]);
            continue;
        }
        tracks.push_back(host::generated_track(generation.seed, i - given.size() + 1));
        unique_name(tracks.back());  // generated names differ from each other, maybe not from a given track's
    }
    return tracks;
}

Shard parse_shard(const std::string& text) {
    Shard shard;
    const std::size_t slash = text.find('/');
    auto number = [&](const std::string& part) {
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("--shard " + text + ": expected K/N, whole numbers with 1 <= K <= N");
        return std::stoull(part);
    };
    if (slash == std::string::npos) number("");
    shard.index = number(text.substr(0, slash));
    shard.count = number(text.substr(slash + 1));
    if (shard.index < 1 || shard.index > shard.count)
        throw std::runtime_error("--shard " + text + ": expected K/N, whole numbers with 1 <= K <= N");
    return shard;
}

void write_tournament_json(const std::string& target, const std::vector<host::RaceResult>& results,
                           const TournamentInfo& info) {
    ordered_json rest;
    rest["standings"] = host::standings_to_json(host::compute_standings(results));
    if (info.generation) {
        rest["campaign"] = generation_json(*info.generation);
        rest["robustness"] = host::robustness_to_json(host::robustness_report(results));
    }
    if (info.shard)
        rest["shard"] = {{"index", info.shard->index},     {"count", info.shard->count},
                         {"first", info.shard->first},     {"end", info.shard->end},
                         {"courses", info.shard->courses}, {"run", ordered_json::parse(info.run)}};
    if (target == "-") {
        host::write_results_json(std::cout, results, rest);
        return;
    }
    std::ostringstream out;
    host::write_results_json(out, results, rest);
    host::write_file_whole(target, out.str());
}

std::string tournament_report(const std::vector<host::RaceResult>& results, const TournamentInfo& info) {
    std::ostringstream out;
    out << "Tournament: " << plural(count_distinct_labels(results), "plug-in") << " on "
        << plural(count_distinct_tracks(results), "track");
    if (info.generation)
        out << " (courses generated from seed " << info.generation->seed << ": gen:" << info.generation->seed << ":K)";
    if (info.shard)
        out << ", part " << info.shard->index << "/" << info.shard->count << " (courses " << info.shard->first + 1
            << " to " << info.shard->end << " of " << info.shard->courses << ")";
    out << "\n\n" << host::standings_table(host::compute_standings(results));
    if (info.generation) {
        host::RobustnessReport report = host::robustness_report(results);
        host::rank_by(report, host::compute_standings(results));
        out << "\nRobustness over " << plural(static_cast<std::uint64_t>(report.courses), "course") << "\n"
            << host::robustness_table(report) << "\n"
            << worst_courses(report, *info.generation, info, results);
        if (!info.plot_file.empty()) {
            host::plot_robustness(report, info.plot_file);
            out << "Picture: " << info.plot_file << "\n";
        }
    }
    return out.str();
}

namespace {

// One part of a sharded run, read and checked on its own.
struct Part {
    std::string file;
    json shard, campaign;
    std::vector<host::RaceResult> races;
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
// alone, with the run's settings, and every figure a car could have.
void check_races(const Part& part) {
    const json& run = part.shard["run"];
    const std::string& file = part.file;
    if (!run.contains("plugins") || !run["plugins"].is_array() || !run.contains("tracks") || !run["tracks"].is_array())
        refuse(file, "shard.run", "no plug-ins or tracks");
    const json& plugins = run["plugins"];
    const std::uint64_t first = part.shard["first"].get<std::uint64_t>(), end = part.shard["end"].get<std::uint64_t>();
    const std::uint64_t expected = (end - first) * plugins.size();
    if (part.races.size() != expected)
        refuse(file, "races",
               std::to_string(part.races.size()) + " races where its " + std::to_string(end - first) + " courses and " +
                   std::to_string(plugins.size()) + " plug-ins make " + std::to_string(expected));
    for (std::size_t i = 0; i < part.races.size(); ++i) {
        const host::RaceResult& race = part.races[i];
        const std::string at = "races[" + std::to_string(i) + "]";
        const std::uint64_t course = first + i / plugins.size();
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
        const host::CarResult& car = race.cars[0];
        const std::string car_at = at + ".cars[0].";
        if (!(car.race_time >= 0.0 && car.race_time <= race.max_time))
            refuse(file, car_at + "race_time", std::to_string(car.race_time) + " is not within the race's time limit");
        if (car.steps < 0 || static_cast<double>(car.steps) * race.dt > race.max_time + race.dt)
            refuse(file, car_at + "steps", std::to_string(car.steps) + " steps do not fit the race's time limit");
        if (car.waypoints_passed < 0 || car.waypoints_passed > car.waypoints_total)
            refuse(file, car_at + "waypoints_passed",
                   std::to_string(car.waypoints_passed) + " of " + std::to_string(car.waypoints_total));
    }
}

}  // namespace

int merge(const MergeOptions& options) {
    if (options.files.empty()) throw std::runtime_error("merge: name the JSON files of the parts");
    // Each part is read, checked and turned into its races on its own, so
    // that only one part's JSON is in memory at a time.
    std::vector<Part> parts;
    for (const std::string& file : options.files) {
        // Like a track file: a regular file of bounded size, strict JSON.
        const json doc = detail::parse_json_input(detail::read_input_file(file, "results"), file);
        if (!doc.is_object() || !doc.contains("races") || !doc["races"].is_array() || !doc.contains("shard") ||
            !doc["shard"].is_object())
            throw std::runtime_error(file +
                                     ": not the JSON of a part of a run (karvona-race ... --shard K/N --json FILE)");
        Part part{file, doc["shard"], doc.value("campaign", json()), {}};
        check_header(part);
        for (std::size_t i = 0; i < doc["races"].size(); ++i) {
            try {
                part.races.push_back(host::race_from_json(doc["races"][i]));
            } catch (const json::exception&) {
                refuse(file, "races[" + std::to_string(i) + "]", "not a race of karvona-race's JSON");
            }
        }
        check_races(part);
        parts.push_back(std::move(part));
    }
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

    std::vector<host::RaceResult> results;
    for (Part& part : parts)
        for (host::RaceResult& race : part.races) results.push_back(std::move(race));
    TournamentInfo info;
    if (!first.campaign.is_null())
        info.generation =
            Generation{first.campaign["seed"].get<std::uint64_t>(), first.campaign["generated"].get<std::uint64_t>(),
                       first.campaign.value("given", std::vector<std::string>{})};
    info.worst_dir = options.worst_dir;
    info.program = options.program;
    info.plot_file = options.plot_file;
    if (!info.plot_file.empty() && !info.generation)
        throw std::runtime_error("merge: --plot draws the robustness picture of a campaign (--generate)");
    // The outputs are checked before the report is made.
    check_output_file(options.json_file, "--json");
    check_output_file(options.plot_file, "--plot");
    if (info.generation) check_output_folder(options.worst_dir, "--worst");

    const std::string json_target = options.json && options.json_file.empty() ? "-" : options.json_file;
    if (json_target != "-") std::cout << tournament_report(results, info);
    if (!json_target.empty()) write_tournament_json(json_target, results, info);
    for (const host::RaceResult& r : results)
        for (const host::CarResult& c : r.cars)
            if (!c.error.empty()) return 2;
    return 0;
}

}  // namespace karvona::host::cli

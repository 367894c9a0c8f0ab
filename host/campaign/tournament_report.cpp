/*
 * Collects race results as they come in and turns the totals into the closing text report and its
 * JSON. TournamentTally buffers the cars of the current course and passes them to the standings
 * and, if wanted, the robustness tally once the track changes or finish is called.
 * worst_course_files then pairs the worst courses with file names and texts, and tournament_report
 * prints a command line for racing them again. Text uses the ranked copy of the robustness
 * figures, JSON the one in tally order.
 */
#include "karvona/host/tournament_report.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "karvona/host/display_text.h"
#include "karvona/host/number_text.h"
#include "karvona/host/path_component.h"
#include "karvona/host/report.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace karvona::host {

namespace {

ordered_json generation_json(const Generation& g) {
    ordered_json doc{{"seed", g.seed}, {"generated", g.count}};
    // "given" is left out, not written as an empty array, when there are no given tracks.
    if (!g.given.empty()) doc["given"] = g.given;
    return doc;
}

// Builds the arguments that enter this car again. For a file "cars/fast.so" the label "fast" is
// left out because it equals the stem, while the label "a" gives "a=cars/fast.so".
std::string car_arguments_of(const CarResult& c) {
    std::string text =
        c.label == fs::path(c.file).stem().string() ? shell_word(c.file) : shell_word(c.label + "=" + c.file);
    for (const Parameter& p : c.parameters) text += " --param " + shell_word(p.name + "=" + parameter_text(p.value));
    return text;
}

// Every controller's worst first (in rank order), then every one's second
// worst, and so on, each with the command that races that car on it again.
std::string worst_courses(const TournamentSummary& summary, const TournamentInfo& info,
                          const std::vector<WorstCourseFile>& saved) {
    const RobustnessReport& report = summary.ranked;
    std::map<std::string, std::string> files;
    for (const WorstCourseFile& f : saved) files.emplace(f.track, f.file);
    std::ostringstream out;
    out << "Worst courses (track files in " << info.worst_dir << "/):\n";
    std::size_t listed = 0, total = 0;
    for (const ControllerRobustness& c : report.controllers) total += c.worst.size();
    // Each pass takes one entry from every controller that still has one at this depth. With lists
    // of 3 and 1 and a limit of 3, depth 0 prints two, depth 1 prints one, and the last line
    // reports 1 more. The smaller of total and limit ends the loop when the lists run out first.
    for (std::size_t depth = 0; listed < std::min(total, info.worst_listed); ++depth) {
        for (const ControllerRobustness& c : report.controllers) {
            // The limit is tested again here because it can be reached in the middle of a pass.
            if (depth >= c.worst.size() || listed >= info.worst_listed) continue;
            const CourseOutcome& o = c.worst[depth];
            const auto args = summary.car_arguments.find(c.label);
            // A track without a saved file gets an empty string, so front() below is guarded by
            // empty().
            const std::string& file = files[o.track];
            // A file text starting with "<" is the placeholder made by worst_course_files; it is
            // printed as it stands for the user to replace, while real paths go through
            // shell_word.
            out << "  " << c.label << ": " << o.track << " ("
                << (o.finished ? factor_text(o.time_ratio) + " of the best"
                               : std::string(dnf_cause_name(o.cause)) + ", " + std::to_string(o.waypoints_passed) +
                                     "/" + std::to_string(o.waypoints_total) + " waypoints")
                << ")\n    " << info.program << " "
                << (args != summary.car_arguments.end() ? args->second : shell_word(c.label)) << " --track "
                << (!file.empty() && file.front() == '<' ? file : shell_word(file)) << " --replay "
                << shell_word(path_component(c.label + "-" + o.track) + ".html") << "\n";
            ++listed;
        }
    }
    if (listed < total)
        out << "  ... " << total - listed << " more"
            << " in the JSON (--json; --worst-count N lists more)\n";
    return out.str();
}

}  // namespace

// Races of one course must arrive one after another, as a change of track closes the course before
// it. If a track came back later, it would be counted as another course.
void TournamentTally::add(const RaceResult& race) {
    if (race.track != course_ || course_cars_.empty()) {
        close_course();
        course_ = race.track;
    }
    for (const CarResult& c : race.cars) {
        // The first car seen with a label decides its arguments.
        summary_.car_arguments.try_emplace(c.label, car_arguments_of(c));
        summary_.any_failed = summary_.any_failed || !c.error.empty();
        summary_.any_not_finished = summary_.any_not_finished || !c.finished;
        // A copy, because the car must last until the course closes, after the caller's race may
        // be gone. The traces and printed output are dropped so that they do not pile up; the
        // tallies use none of them.
        CarResult kept = c;
        kept.trace.clear();
        kept.debug_trace.clear();
        kept.printed.clear();
        course_cars_.push_back(std::move(kept));
    }
    // failure_lines gets a copy of the race with just the cars that report an error, and its text
    // is added in order of arrival.
    if (std::any_of(race.cars.begin(), race.cars.end(), [](const CarResult& c) { return !c.error.empty(); })) {
        RaceResult failed = race;
        failed.cars.erase(
            std::remove_if(failed.cars.begin(), failed.cars.end(), [](const CarResult& c) { return c.error.empty(); }),
            failed.cars.end());
        summary_.failures += failure_lines({failed});
    }
}

void TournamentTally::close_course() {
    // Lets add and finish call this without checking whether a course is open.
    if (course_cars_.empty()) return;
    // These pointers lead into course_cars_, so the buffer is cleared only after both tallies have
    // read it.
    std::vector<const CarResult*> cars;
    for (const CarResult& c : course_cars_) cars.push_back(&c);
    standings_.add_race(course_, cars);
    if (robustness_) robustness_tally_.add_course(course_, cars);
    course_cars_.clear();
}

// Call once, after the last race: the summary is moved out at the end and the tally is left
// without it.
TournamentSummary TournamentTally::finish() {
    // The last course has no following track to close it, so it would be missing from all totals
    // without this.
    close_course();
    summary_.standings = standings_.finish();
    summary_.plugins = summary_.standings.table.size();
    if (robustness_) {
        summary_.robustness = robustness_tally_.finish();
        // Sorting is done on a copy, so robustness keeps the order in which the controllers first
        // appeared.
        summary_.ranked = summary_.robustness;
        rank_by(summary_.ranked, summary_.standings);
    }
    return std::move(summary_);
}

std::vector<WorstCourseFile> worst_course_files(const RobustnessReport& report, const Generation& generation,
                                                const std::string& dir) {
    std::vector<WorstCourseFile> files;
    std::set<std::string> seen;
    for (const ControllerRobustness& c : report.controllers)
        for (const CourseOutcome& o : c.worst) {
            // A course can be among the worst of several controllers; it gets one file, at its
            // first mention.
            if (!seen.insert(o.track).second) continue;
            WorstCourseFile f{o.track, (fs::path(dir) / (path_component(o.track) + ".json")).string(),
                              known_course_text(o.track, generation)};
            // No text means that the course is a given track or an unknown name, so the path is
            // replaced by a placeholder. The empty text stays in the entry.
            if (f.text.empty()) f.file = "<your track file of " + o.track + ">";  // it is where it was
            files.push_back(std::move(f));
        }
    return files;
}

// The robustness part and the worst courses appear only when info.generation is set; the standings
// are always printed.
std::string tournament_report(const TournamentSummary& summary, const TournamentInfo& info,
                              const std::vector<WorstCourseFile>& files) {
    std::ostringstream out;
    out << "Tournament: " << plural(summary.plugins, "plug-in") << " on "
        << plural(summary.standings.races.size(), "track");
    if (info.generation)
        out << " (courses generated from seed " << info.generation->seed << ": gen:" << info.generation->seed << ":K)";
    // first counts from 0 and end is exclusive, so first = 3 and end = 6 read as "courses 4 to 6".
    if (info.shard)
        out << ", part " << info.shard->index << "/" << info.shard->count << " (courses " << info.shard->first + 1
            << " to " << info.shard->end << " of " << info.shard->courses << ")";
    out << "\n\n" << standings_table(summary.standings);
    if (info.generation) {
        out << "\nRobustness over " << plural(static_cast<std::uint64_t>(summary.ranked.courses), "course") << "\n"
            << robustness_table(summary.ranked) << "\n"
            << worst_courses(summary, info, files);
    }
    return out.str();
}

ordered_json tournament_json(const TournamentSummary& summary, const TournamentInfo& info) {
    ordered_json rest;
    rest["standings"] = standings_to_json(summary.standings);
    if (info.generation) {
        rest["campaign"] = generation_json(*info.generation);
        rest["robustness"] = robustness_to_json(summary.robustness);
    }
    // Here first and end stay as stored, from 0 and with end exclusive, unlike in the text report.
    // info.run has to hold valid JSON, as parse throws otherwise.
    if (info.shard)
        rest["shard"] = {{"index", info.shard->index},     {"count", info.shard->count},
                         {"first", info.shard->first},     {"end", info.shard->end},
                         {"courses", info.shard->courses}, {"run", ordered_json::parse(info.run)}};
    return rest;
}

}  // namespace karvona::host

// karvona-race: races controller plug-ins on a track, headless, and shows
// how they drove. See host/README.md.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "karvona/host/batch.h"
#include "karvona/host/car.h"
#include "karvona/host/car_process.h"
#include "karvona/host/car_starter.h"
#include "karvona/host/display_text.h"
#include "karvona/host/generator.h"
#include "karvona/host/number_text.h"
#include "karvona/host/option_checks.h"
#include "karvona/host/output_file.h"
#include "karvona/host/path_component.h"
#include "karvona/host/plot.h"
#include "karvona/host/race.h"
#include "karvona/host/replay.h"
#include "karvona/host/report.h"
#include "karvona/host/tournament.h"
#include "karvona/host/tournament_report.h"
#include "karvona/host/track.h"
#include "campaign.h"
#include "cars.h"
#include "options.h"
#include "outputs.h"
#include "progress.h"
#include "suggest.h"

namespace fs = std::filesystem;
using namespace karvona::host;
using karvona::host::cli::Options;
using karvona::host::cli::UsageError;

namespace {

std::vector<std::string> builtin_track_names() {
    std::vector<std::string> names;
    for (const Track& t : builtin_tracks()) names.push_back(t.name);
    return names;
}

// A built-in track or a track file, with a hint for a mistyped name.
Track find_track(const std::string& name) {
    std::error_code ec;
    if (find_builtin_track(name) == nullptr && !parse_generated_name(name) && !fs::exists(name, ec)) {
        const std::string hint = cli::did_you_mean(name, builtin_track_names());
        if (!hint.empty()) throw UsageError(name + ": no such track file" + hint);
    }
    return resolve_track(name);
}

void write_text(const std::string& file, const std::string& text) {
    if (file == "-") {
        std::cout << text;
        return;
    }
    write_file_whole(file, text);
}

// What a car's race would keep in memory, refused before the first race
// starts rather than found missing in the middle of the run: its log of
// outputs (12 bytes a step, which the host re-drives), with --plot or
// --replay its trace (a row a step), and with --telemetry what its debug
// channel showed (a row a step, for the file the host writes).
std::string memory_problem(const RacePlan& plan) {
    constexpr double kMiB = 1024.0 * 1024.0;
    constexpr double kMaxOutputLog = 256.0 * kMiB;
    constexpr double kMaxTrace = 1024.0 * kMiB;
    {
        const auto steps = static_cast<double>(plan.max_steps);
        const double row = plan.keep_trace ? static_cast<double>(sizeof(TelemetryRow)) : 0.0;
        const bool telemetry =
            std::any_of(plan.cars.begin(), plan.cars.end(), [](const CarPlan& car) { return !car.telemetry.empty(); });
        const double shown = telemetry ? static_cast<double>(sizeof(DebugRow)) : 0.0;
        double limit = kMaxOutputLog / 12.0;
        if (row > 0.0) limit = std::min(limit, kMaxTrace / row);
        if (shown > 0.0) limit = std::min(limit, kMaxTrace / shown);
        if (steps > limit)
            return "--dt " + number_text(plan.dt) + " with a time limit of " + number_text(plan.max_time) +
                   " s makes races of " + std::to_string(plan.max_steps) + " steps, more than a car may keep (" +
                   std::to_string(static_cast<long long>(limit)) + ": 12 bytes a step for the host's re-drive" +
                   (row > 0.0 ? ", " + number_text(row) + " for the picture or the replay" : std::string()) +
                   (shown > 0.0 ? ", " + number_text(shown) + " for the debug values of the telemetry"
                                : std::string()) +
                   "): give a larger --dt or a smaller --max-time";
    }
    return {};
}

// The first race of the batch whose car would keep too much. No race has
// more steps than its time limit asked, or the automatic limit's cap, allow:
// only when those are too many is every race planned (its course made and
// dropped) to find the first that has.
std::string memory_problem(const BatchRequest& request) {
    RacePlan most;
    most.dt = request.dt;
    most.max_time = request.max_time > 0.0 ? request.max_time : kMaxRaceTime;
    most.max_steps = static_cast<long>(std::ceil(most.max_time / most.dt - 1e-9));
    most.keep_trace = request.keep_trace;
    most.cars.emplace_back();
    most.cars.back().telemetry = request.telemetry_dir;
    if (memory_problem(most).empty()) return {};
    for (BatchPlanner every(request); every.more();)
        if (std::string problem = memory_problem(every.next()); !problem.empty()) return problem;
    return {};
}

bool has_car(const BatchRequest& request, const std::string& label) {
    for (const CarEntry& car : labelled(request.cars))
        if (car.label == label) return true;
    return false;
}

// race.png -> race-oval.png
std::string per_track_file(const std::string& file, const std::string& track) {
    fs::path p(file);
    return (p.parent_path() / (p.stem().string() + "-" + path_component(track) + p.extension().string())).string();
}

// The races of one track as one race of every car: they drove alone on the
// same track and clock, so together they are ghosts of each other.
RaceResult together(const std::vector<RaceResult>& results) {
    RaceResult all = results.front();
    all.cars.clear();
    for (const RaceResult& r : results) {
        all.duration = std::max(all.duration, r.duration);
        all.cars.insert(all.cars.end(), r.cars.begin(), r.cars.end());
    }
    return all;
}

// One page for a single race; for a batch, one page per race beside an
// index page (FILE) that links them. Returns the page to open.
std::string write_replays(const std::string& file, const std::vector<RaceResult>& results, const RunColours& colours,
                          bool all) {
    if (results.size() == 1) {
        write_text(file, replay_page(results.front(), colours));
        return file;
    }
    const fs::path index(file);
    std::vector<std::string> pages;
    std::set<std::string> taken;
    for (const RaceResult& r : results) {
        std::string name = r.track;
        if (!r.cars.empty()) name += "-" + r.cars.front().label;
        // The extension outside the component, so that a long name cut to
        // its hash keeps it; a joined name met before ("a" + "b-c", "a-b" +
        // "c") gets a number.
        const std::string stem = path_component(index.stem().string() + "-" + name);
        name = stem + ".html";
        for (int n = 2; !taken.insert(name).second; ++n) name = stem + "-" + std::to_string(n) + ".html";
        write_text((index.parent_path() / name).string(), replay_page(r, colours));
        pages.push_back(name);
    }
    // --all: one track, a race per plug-in; also every car in one page.
    std::string all_page;
    if (all) {
        all_page = path_component(index.stem().string() + "-" + results.front().track + "-every-car.html");
        write_text((index.parent_path() / all_page).string(), replay_page(together(results), colours));
    }
    write_text(file, replay_index(results, pages, colours, all_page));
    return file;
}

std::string race_header(const RaceResult& race) {
    const Track& track = race.plan->track;
    std::ostringstream out;
    out << "Track " << display_text(track.name) << ": " << track.waypoints.size() << " waypoints, "
        << std::llround(track.lap_length()) << " units per lap, " << plural(race.laps, "lap") << "; time step ";
    if (race.dt == kDefaultTimeStep) out << "1/30";
    else out << race.dt;
    out << " s, time limit " << format_time(race.max_time) << "\n";
    return out.str();
}

void check_picture_name(const std::string& file) {
    const std::string ext = fs::path(file).extension().string();
    if (ext != ".png" && ext != ".svg" && ext != ".PNG" && ext != ".SVG")
        throw UsageError(file + ": the picture must be a .png or a .svg file");
}

// Where the controllers' output went, with a real file of this run.
std::string logs_footer(const BatchRequest& request, const std::string& log_dir) {
    BatchPlanner planner(request);
    const RacePlan first_race = planner.next();
    const CarPlan& first = first_race.cars.front();
    if (planner.races() == 1 && first_race.cars.size() == 1)
        return "What the controller printed: " + first.stdout_log.string() + " (and stderr.log beside it)\n";
    // The tracks of a batch have names of their own.
    const bool one_track = request.tracks.count == 1;
    const fs::path folder = one_track ? first.folder.parent_path() : fs::path(log_dir);
    return "What the controllers printed: stdout.log and stderr.log in " +
           std::string(one_track ? "a folder per car in " : "a folder per track and car in ") + folder.string() +
           "/ (" + first.stdout_log.string() + ", ...)\n";
}

void list_tracks() {
    std::cout << "Built-in tracks (the first is the default):\n";
    for (const Track& t : builtin_tracks()) {
        std::printf("  %-10s %3zu waypoints, %5ld units per lap, road %g wide, pass radius %g\n", t.name.c_str(),
                    t.waypoints.size(), std::lround(t.lap_length()), t.road_width, t.pass_radius);
        if (!t.description.empty()) std::printf("             %s\n", t.description.c_str());
    }
}

// --show-track: the track's file, or with --plot its picture.
int show_track(const Options& o) {
    if (find_builtin_track(o.show_track) == nullptr && !parse_generated_name(o.show_track)) {
        const std::string hint = cli::did_you_mean(o.show_track, builtin_track_names());
        if (!hint.empty()) throw UsageError(o.show_track + ": no built-in track of that name" + hint);
    }
    if (!o.plot_file.empty()) {
        check_picture_name(o.plot_file);
        cli::check_output_file(o.plot_file, "--plot");
        plot_track(resolve_track(o.show_track), o.plot_file);
        std::cout << "Picture: " << o.plot_file << "\n";
        return 0;
    }
    std::cout << track_text(o.show_track);
    return 0;
}

// 2 when a car failed (or, with --fail-on-dnf, did not finish), else 0.
int exit_status(const std::vector<RaceResult>& races, bool fail_on_dnf) {
    for (const RaceResult& r : races)
        for (const CarResult& c : r.cars)
            if (!c.error.empty() || (fail_on_dnf && !c.finished)) return 2;
    return 0;
}

// What one run of the command races and what its report needs besides the
// results, planned once from the options; everything after reads it.
struct Run {
    bool tournament = false;  // a campaign of generated courses is a tournament on them
    TournamentInfo info;
    BatchRequest races;           // planned race by race as the batch comes to them
    bool plot_tracks = false;     // a picture per track (a campaign's picture is its robustness report)
    std::string robustness_plot;  // a campaign's picture
};

std::vector<CarEntry> asked_cars(const Options& o, const char* argv0, bool tournament) {
    cli::CarArguments asked;
    asked.args = o.plugins;
    asked.plugin_dir = o.plugin_dir.empty() ? cli::default_plugin_dir(argv0) : fs::path(o.plugin_dir);
    asked.add_folder = o.all || o.with_samples || (o.plugins.empty() && tournament);
    asked.params = o.params;
    asked.sweeps = o.sweeps;
    if (o.plugins.empty() && !asked.add_folder)
        throw UsageError("name the plug-ins to race, or use --all or --tournament (see --help)");
    return cli::resolve_cars(asked, argv0);
}

// The tracks raced, each checked against the race's limits: a tournament's
// courses (its shard's share of them), or the one track of a race.
TrackList race_tracks(const Options& o, bool tournament, Generation& generation, TournamentInfo& info) {
    TrackList tracks;
    std::size_t given = 1;
    if (tournament) {
        if (!o.shard.empty()) info.shard = parse_shard(o.shard);
        tracks = tournament_tracks(o.tracks, generation, info.shard ? &*info.shard : nullptr);
        const std::uint64_t first = info.shard ? info.shard->first : 0;
        given = static_cast<std::size_t>(std::max<std::uint64_t>(generation.given.size(), first) - first);
    } else {
        if (o.tracks.size() > 1) throw UsageError("one race runs on one track; several --track make a --tournament");
        tracks = track_list({o.tracks.empty() ? default_track() : find_track(o.tracks.front())});
    }
    // A generated course is checked as the largest a track file may hold,
    // one lap long as the generator writes them, without being made.
    for (std::size_t i = 0; i < tracks.count; ++i) {
        const bool made = i < given;
        const Track track = made ? tracks.make(i) : Track{};
        const std::string problem = check_race(
            o.dt, o.max_time, o.laps, made ? track.waypoints.size() : kMaxTrackWaypoints, made ? track.laps : 1);
        if (!problem.empty()) throw UsageError(problem);
        if (!made) break;  // every generated course alike
    }
    return tracks;
}

BatchRequest batch_request(const Options& o, std::vector<CarEntry> cars, TrackList tracks, const CarParams& car,
                           bool tournament, bool keep_trace) {
    BatchRequest request;
    request.tracks = std::move(tracks);
    request.cars = std::move(cars);
    request.each_alone = o.all || tournament;
    request.car = car;
    request.laps = o.laps;
    request.dt = o.dt;
    request.max_time = o.max_time;
    request.log_root = o.log_dir;
    request.telemetry_dir = o.telemetry_dir;
    request.keep_trace = keep_trace;
    request.strict = o.strict;
    return request;
}

// A shard's settings of the whole run (JSON text), which merge checks every
// part against: the cars as labelled across the batch, with their
// parameters, the tracks given, the rules and the car.
std::string shard_run(const Options& o, const BatchRequest& request, const Generation& generation) {
    std::vector<std::string> labels;
    std::vector<std::vector<std::string>> parameters;
    for (const CarEntry& car : labelled(request.cars)) {
        labels.push_back(car.label);
        parameters.emplace_back();
        for (const Parameter& p : car.parameters) parameters.back().push_back(p.name + "=" + parameter_text(p.value));
    }
    nlohmann::ordered_json run;
    run["plugins"] = labels;
    run["with_parameters"] = parameters;
    run["tracks"] = generation.given;
    run["laps"] = o.laps;
    run["dt"] = o.dt;
    run["max_time"] = o.max_time;
    run["strict"] = o.strict;
    run["car"] = nlohmann::ordered_json::parse(car_to_json(request.car));
    return run.dump();
}

// The cars, the tracks and every race, resolved and checked once, before any
// output is touched.
Run plan_run(const Options& o, const char* argv0, const CarParams& car) {
    Run run;
    run.tournament = o.tournament || o.generate > 0;
    if (!o.plot_file.empty()) check_picture_name(o.plot_file);
    std::vector<CarEntry> cars = asked_cars(o, argv0, run.tournament);
    if (!o.shard.empty() && !run.tournament)
        throw UsageError("--shard shares out the courses of a tournament or a campaign");
    Generation generation{o.seed, o.generate, {}};
    run.info.worst_dir = o.worst_dir;
    run.info.worst_listed = static_cast<std::size_t>(o.worst_count);
    run.info.program = shell_word(cli::program_path(argv0));
    TrackList tracks = race_tracks(o, run.tournament, generation, run.info);
    if (o.generate > 0) run.info.generation = generation;
    if (!o.plot_marks.empty() && o.plot_file.empty()) throw UsageError("--plot-marks draws into the --plot picture");
    if (run.info.generation) run.robustness_plot = o.plot_file;
    run.plot_tracks = !o.plot_file.empty() && !run.info.generation;
    if (run.info.generation && !o.replay_file.empty())
        throw UsageError(
            "--replay writes a page per race, too many for a campaign: replay one of its courses "
            "with --track gen:SEED:K");
    run.races = batch_request(o, std::move(cars), std::move(tracks), car, run.tournament,
                              run.plot_tracks || !o.replay_file.empty());
    if (run.info.shard) run.info.run = shard_run(o, run.races, generation);
    const std::string too_long = memory_problem(run.races);
    if (!too_long.empty()) throw UsageError(too_long);
    return run;
}

// Every output is checked before the first race, so that a folder that
// cannot be written is the command's error, not every plug-in's.
void check_outputs(const Options& o, const Run& run) {
    if (!o.log_dir.empty()) {
        cli::check_output_folder(o.log_dir, "--logs");
        cli::lock_output_folder(o.log_dir, "--logs");
    }
    if (!o.telemetry_dir.empty()) cli::check_output_folder(o.telemetry_dir, "--telemetry");
    cli::check_output_file(o.json_file, "--json");
    cli::check_output_file(o.plot_file, "--plot");
    cli::check_output_file(o.replay_file, "--replay");
    if (run.info.generation) cli::check_output_folder(o.worst_dir, "--worst");
    if (!o.plot_marks.empty() && !has_car(run.races, o.plot_marks))
        throw UsageError("--plot-marks " + o.plot_marks + ": no car of that label in the race");
}

// Every race, each result handed to `done` as it ends (in the plan's order).
void race_all(const Options& o, const Run& run, const std::function<void(RaceResult&&)>& done) {
    cli::ProgressBar bar(!o.no_progress);
    BatchOptions options;
    options.jobs = o.jobs;
    options.supervision = o.supervision;
    BatchPlanner planner(run.races);
    run_batch(
        race_source(planner), options, [&](const BatchStatus& status) { bar.update(status); },
        [&](std::size_t, RaceResult&& race) {
            // A telemetry file that could not be written after its race (a full disk) loses nothing else.
            for (const CarResult& c : race.cars)
                if (!c.telemetry_error.empty()) cli::output_failed(c.telemetry_error);
            done(std::move(race));
        });
    bar.finish();
}

// Each output on its own: one that cannot be written loses no other.
void output(const std::function<void()>& write) {
    try {
        write();
    } catch (const std::exception& e) {
        cli::output_failed(e.what());
    }
}

// The results of each track, in the order raced.
std::vector<std::vector<RaceResult>> by_track(const std::vector<RaceResult>& results) {
    std::vector<std::vector<RaceResult>> tracks;
    std::map<std::string, std::size_t> index;
    for (const RaceResult& r : results) {
        const auto [at, added] = index.emplace(r.track, tracks.size());
        if (added) tracks.emplace_back();
        tracks[at->second].push_back(r);
    }
    return tracks;
}

// A picture per track, with one speed scale for all, so that a tournament's compare.
void plot_tracks(const Options& o, bool tournament, const std::vector<RaceResult>& results, const RunColours& colours,
                 bool say) {
    PlotOptions plot_options;
    plot_options.colour_by = o.color_by == "speed" ? ColourBy::speed
                             : o.color_by == "car" ? ColourBy::car
                                                   : ColourBy::automatic;
    plot_options.colours = colours;
    plot_options.marks_of = o.plot_marks;
    for (const RaceResult& r : results)
        for (const CarResult& c : r.cars) plot_options.speed_scale = std::max(plot_options.speed_scale, c.top_speed);
    for (const std::vector<RaceResult>& on_track : by_track(results)) {
        const std::string file = tournament ? per_track_file(o.plot_file, on_track.front().track) : o.plot_file;
        output([&] {
            plot_races(on_track, file, plot_options);
            if (say) std::cout << "Picture: " << file << "\n";
        });
    }
}

std::string json_target(const Options& o) { return o.json && o.json_file.empty() ? "-" : o.json_file; }

// The table (or a tournament's report, from its summary and, streamed as
// the races ended, its JSON), then every file asked for.
int report(const Options& o, const Run& run, const std::vector<RaceResult>& results, const TournamentSummary& summary,
           cli::TournamentJson& tournament_json) {
    // One colour per plug-in for the whole run, in every picture and page.
    const RunColours colours = run_colours(results);
    const bool say = json_target(o) != "-";
    if (say) {
        if (run.tournament) {
            cli::print_tournament_report(summary, run.info, run.robustness_plot);
            std::cout << summary.failures;
        } else {
            std::cout << race_header(results.front()) << "\n" << results_table(results);
        }
        if (!o.log_dir.empty()) std::cout << "\n" << logs_footer(run.races, o.log_dir);
    }
    if (run.tournament) {
        tournament_json.finish(summary, run.info);
    } else if (!json_target(o).empty()) {
        output([&] {
            std::ostringstream text;
            write_results_json(text, results, nlohmann::ordered_json::object());
            write_text(json_target(o), text.str());
        });
    }
    if (run.plot_tracks) plot_tracks(o, run.tournament, results, colours, say);
    if (!o.replay_file.empty()) {
        output([&] {
            const std::string index = write_replays(o.replay_file, results, colours, o.all);
            if (say) std::cout << "Replay: " << index << "\n";
        });
    }
    if (cli::any_output_failed()) return 1;
    if (run.tournament) return summary.any_failed || (o.fail_on_dnf && summary.any_not_finished) ? 2 : 0;
    return exit_status(results, o.fail_on_dnf);
}

// Plans once, races, reports.
// Processes that start the cars' processes: one forks cars for about ten
// cars driving at once; one for every six, at most four.
unsigned starting_processes(unsigned jobs) {
    const unsigned cars = jobs == 0 ? default_jobs() : jobs;
    return std::clamp((cars + 5) / 6, 1u, 4u);
}

int run(const Options& o, const char* argv0) {
    if (o.list_tracks) {
        list_tracks();
        return 0;
    }
    if (!o.show_track.empty()) return show_track(o);
    const CarParams car = o.car_file.empty() ? CarParams{} : load_car_file(o.car_file);
    if (o.show_car) {
        std::cout << car_to_json(car);
        return 0;
    }
    // Before the courses are made and the races planned, while the host is
    // small: every car's process is forked from a copy of it, one copy for
    // every six cars driving at once.
    const CarStarter starter(starting_processes(o.jobs));
    const Run planned = plan_run(o, argv0, car);
    check_outputs(o, planned);
    // A tournament's results are folded into its summary and written into
    // its JSON as they end; they are kept only for the pictures and pages
    // that draw them, or a single race's table.
    TournamentTally tally(planned.info.generation.has_value());
    cli::TournamentJson tournament_json(planned.tournament ? json_target(o) : std::string());
    const bool keep_results = !planned.tournament || planned.plot_tracks || !o.replay_file.empty();
    std::vector<RaceResult> results;
    race_all(o, planned, [&](RaceResult&& race) {
        if (planned.tournament) {
            tally.add(race);
            tournament_json.add(race);
        }
        if (keep_results) results.push_back(std::move(race));
    });
    return report(o, planned, results, tally.finish(), tournament_json);
}

// What was printed reached standard output (not so on a full disk or a
// closed pipe): otherwise said, and the command fails.
bool standard_output_written() {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
    std::cerr << "karvona-race: standard output: cannot write" << (errno != 0 ? ": " : "")
              << (errno != 0 ? std::strerror(errno) : "") << "\n";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    if (argc == 5 && std::string(argv[1]) == karvona::host::kDriveCarArgument)
        return karvona::host::drive_car_process(argv[2], argv[3], argv[4]);
#endif
    try {
        const Options o = karvona::host::cli::parse_options(argc, argv);
        if (!o.print_only.empty()) {
            std::cout << o.print_only;
            return 0;
        }
        int status = 0;
        if (o.merge) {
            cli::MergeOptions merge = o.merge_options;
            merge.program = shell_word(cli::program_path(argv[0]));
            status = cli::merge(merge);
        } else {
            status = run(o, argv[0]);
        }
        return standard_output_written() ? status : 1;
    } catch (const Interrupted& stop) {
        // Every car's processes are gone and its private files removed: end
        // the way the signal ends a program, so the caller sees it.
        (void)std::fflush(stdout);
        (void)std::signal(stop.signal(), SIG_DFL);
        (void)std::raise(stop.signal());
        return 128 + stop.signal();
    } catch (const std::exception& e) {
        (void)std::fflush(stdout);
        std::cerr << "karvona-race: " << e.what() << "\n";
        return 1;
    }
}

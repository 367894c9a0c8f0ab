// karvona-race: races controller plug-ins on a track, headless, and shows
// how they drove. See host/README.md.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "karvona/host/batch.h"
#include "karvona/host/car.h"
#include "karvona/host/display_text.h"
#include "karvona/host/option_checks.h"
#include "karvona/host/path_component.h"
#include "karvona/host/plot.h"
#include "karvona/host/race.h"
#include "karvona/host/replay.h"
#include "karvona/host/report.h"
#include "karvona/host/track.h"
#include "campaign.h"
#include "progress.h"

namespace fs = std::filesystem;
using namespace karvona::host;

namespace {

#if defined(_WIN32)
// Used both to pick files out of the plug-in folder and to complete a bare name given on the
// command line.
const char* const kPluginSuffix = ".dll";
#else
const char* const kPluginSuffix = ".so";
#endif

// The values CLI11 writes into, preset to what holds when an option is absent. Several defaults
// mean "not given": generate 0 is no campaign, laps 0 takes the track's own number, max_time 0 the
// automatic limit and jobs 0 the default number of jobs. An empty string likewise leaves its
// feature off or selects a default.
struct Options {
    std::vector<std::string> plugins;
    std::vector<std::string> tracks;
    std::uint64_t generate = 0;
    std::uint64_t seed = 1;
    std::string shard;
    std::string worst_dir = "worst-courses";
    std::string car_file;
    int laps = 0;
    double dt = kDefaultTimeStep;
    double max_time = 0.0;
    std::string telemetry_dir;
    std::string plot_file;
    std::string color_by;
    std::string replay_file;
    std::string json_file;
    bool json = false;
    bool list_tracks = false;
    bool all = false;
    bool tournament = false;
    unsigned jobs = 0;
    std::string plugin_dir;
    std::string log_dir = "race-logs";
    std::string show_track;
    bool show_car = false;
    bool no_progress = false;
};

// Marks a problem with what the user asked for. main catches it as a std::exception, so it ends
// the program with status 1 like other exceptions.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// <directory of this program>/../plugins: build/bin/karvona-race finds build/plugins.
fs::path default_plugin_dir(const char* argv0) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // /proc/self/exe exists on Linux; elsewhere the link cannot be read and argv[0], resolved
    // against the current directory, stands in for it.
    if (ec || exe.empty()) exe = fs::absolute(argv0, ec);
    // The normalising is purely textual: /x/build/bin/karvona-race gives /x/build/bin/../plugins
    // and then /x/build/plugins.
    return (exe.parent_path() / ".." / "plugins").lexically_normal();
}

std::vector<fs::path> plugins_in(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw UsageError(dir.string() + ": no such plug-in folder");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec) && entry.path().extension() == kPluginSuffix) files.push_back(entry.path());
    // A directory is listed in no particular order; sorting keeps the order of races, and the
    // numbering of equal labels in run(), the same from one run to the next.
    std::sort(files.begin(), files.end());
    if (files.empty()) throw UsageError(dir.string() + ": no plug-ins (*" + std::string(kPluginSuffix) + ") in it");
    return files;
}

// A file, or the name of a plug-in in the plug-in folder ("ferrow").
fs::path resolve_plugin(const std::string& arg, const fs::path& dir) {
    std::error_code ec;
    // An existing path wins over a plug-in of the same name in the folder. Otherwise `ferrow` and
    // `ferrow.so` both lead to ferrow.so in the folder, where the suffix is .so.
    if (fs::exists(arg, ec)) return arg;
    const bool has_suffix = fs::path(arg).extension() == kPluginSuffix;
    const fs::path named = dir / (has_suffix ? arg : arg + kPluginSuffix);
    // An argument with a slash is meant as a path, so it is not looked up in the plug-in folder.
    if (arg.find('/') == std::string::npos && fs::exists(named, ec)) return named;
    throw UsageError(arg + ": no such plug-in file (nor " + named.string() + ")");
}

// Writes the text to a file, replacing what it held, or to standard output when the name is `-`.
void write_text(const std::string& file, const std::string& text) {
    if (file == "-") {
        std::cout << text;
        return;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw UsageError(file + ": cannot write");
    out << text;
    // The stream buffers its output, so a full disk may show only when it is flushed; without this
    // check a cut-off file would pass as written.
    if (!out.flush()) throw UsageError(file + ": cannot write");
}

// race.png -> race-oval.png
std::string per_track_file(const std::string& file, const std::string& track) {
    // The folder and extension are kept and the track goes after the stem: plots/race.png for the
    // track oval becomes plots/race-oval.png.
    fs::path p(file);
    return (p.parent_path() / (p.stem().string() + "-" + path_component(track) + p.extension().string())).string();
}

// One page for a single race; for a batch, one page per race beside an
// index page (FILE) that links them. Returns the page to open.
std::string write_replays(const std::string& file, const std::vector<RaceSetup>& setups,
                          const std::vector<RaceResult>& results) {
    // Relies on setups[i] being the setup of results[i], which run_batch guarantees by keeping the
    // order of its input.
    if (results.size() == 1) {
        write_text(file, replay_page(setups.front().track, results.front()));
        return file;
    }
    const fs::path index(file);
    std::vector<std::string> pages;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const RaceResult& r = results[i];
        std::string name = r.track;
        // The label tells apart the races held on one track. With an index called r.html, the
        // track oval and the car ferrow, the name handed to path_component is r-oval-ferrow.html.
        if (!r.cars.empty()) name += "-" + r.cars.front().label;
        name = path_component(index.stem().string() + "-" + name + ".html");
        write_text((index.parent_path() / name).string(), replay_page(setups[i].track, r));
        // Only the bare file name is kept, not its folder, because the pages lie in the same
        // folder as the index.
        pages.push_back(name);
    }
    write_text(file, replay_index(results, pages));
    return file;
}

std::string plural(long n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string race_header(const Track& track, const RaceResult& race) {
    std::ostringstream out;
    out << "Track " << display_text(track.name) << ": " << track.waypoints.size() << " waypoints, "
        << static_cast<long>(track.lap_length() + 0.5) << " units per lap, " << plural(race.laps, "lap")
        << "; time step ";
    // The exact comparison holds because an untouched --dt keeps the very same constant; the
    // fraction reads better than the rounded decimal 0.0333333.
    if (race.dt == kDefaultTimeStep) out << "1/30";
    else out << race.dt;
    out << " s, time limit " << format_time(race.max_time) << "\n";
    return out.str();
}

void list_tracks() {
    std::cout << "Built-in tracks (the first is the default):\n";
    for (const Track& t : builtin_tracks()) {
        std::printf("  %-10s %3zu waypoints, %5ld units per lap, road %g wide, pass radius %g\n", t.name.c_str(),
                    t.waypoints.size(), static_cast<long>(t.lap_length() + 0.5), t.road_width, t.pass_radius);
        if (!t.description.empty()) std::printf("             %s\n", t.description.c_str());
    }
}

// True if at least one car in one race has an error text; run() turns this into exit status 2.
bool any_error(const std::vector<RaceResult>& races) {
    for (const RaceResult& r : races)
        for (const CarResult& c : r.cars)
            if (!c.error.empty()) return true;
    return false;
}

std::string races_json(const std::vector<RaceResult>& races) {
    nlohmann::ordered_json doc;
    doc["races"] = nlohmann::ordered_json::array();
    for (const RaceResult& r : races) doc["races"].push_back(race_to_json(r));
    return json_text(doc);
}

// Does everything but parse the command line: answers the options that only print something,
// checks the request, builds the setups, runs them as one batch and then writes the reports,
// pictures and replay pages. Returns 0, or 2 when a car ended with an error; a request that cannot
// be carried out is thrown and becomes status 1 in main.
int run(const Options& o, const char* argv0) {
    if (o.list_tracks) {
        list_tracks();
        return 0;
    }
    if (!o.show_track.empty()) {
        std::cout << cli::track_text(o.show_track);
        return 0;
    }
    // Loaded ahead of --show-car so that the option prints the car of --car, with the defaults
    // filled in. A faulty car file also stops the program here, before a race starts.
    CarParams car = o.car_file.empty() ? CarParams{} : load_car_file(o.car_file);
    if (o.show_car) {
        std::cout << car_to_json(car);
        return 0;
    }
    // A campaign of generated courses is a tournament on them.
    const bool tournament = o.tournament || o.generate > 0;
    if (o.all && tournament) throw UsageError("--all and --tournament are two different batches: choose one");
    // Checked before the races, since a wrong extension would otherwise come to light only after
    // the whole batch had run.
    if (!o.plot_file.empty()) {
        const std::string ext = fs::path(o.plot_file).extension().string();
        if (ext != ".png" && ext != ".svg" && ext != ".PNG" && ext != ".SVG")
            throw UsageError(o.plot_file + ": the picture must be a .png or a .svg file");
    }

    const fs::path plugin_dir = o.plugin_dir.empty() ? default_plugin_dir(argv0) : fs::path(o.plugin_dir);
    std::vector<fs::path> plugins;
    for (const std::string& arg : o.plugins) plugins.push_back(resolve_plugin(arg, plugin_dir));
    // Without named plug-ins a batch takes the whole folder, while a single race needs them
    // spelled out. Named plug-ins restrict a batch to just those.
    if (plugins.empty()) {
        if (!o.all && !tournament)
            throw UsageError("name the plug-ins to race, or use --all or --tournament (see --help)");
        plugins = plugins_in(plugin_dir);
    }

    if (!o.shard.empty() && !tournament) throw UsageError("--shard shares out the courses of a tournament or a campaign");
    cli::TournamentInfo info;
    // Whether `generation` is set is what tells a campaign from an ordinary tournament in the
    // checks further down.
    if (o.generate > 0) info.generation = cli::Generation{o.seed, o.generate};
    info.worst_dir = o.worst_dir;
    std::vector<Track> tracks;
    if (tournament) {
        tracks = cli::tournament_tracks(o.tracks, cli::Generation{o.seed, o.generate});
        if (!o.shard.empty()) {
            // The part is taken from the complete list of courses, so every run of a shard has to
            // be given the same track options and seed for the parts to belong together.
            info.shard = cli::parse_shard(o.shard);
            tracks = cli::select_shard(tracks, *info.shard);
        }
    } else {
        if (o.tracks.size() > 1) throw UsageError("one race runs on one track; several --track make a --tournament");
        tracks.push_back(o.tracks.empty() ? default_track() : cli::resolve_track(o.tracks.front()));
    }
    // Each track is checked on its own because the lap count may come from the track. An empty
    // string means there is no problem, and no race starts until all tracks have passed.
    for (const Track& track : tracks) {
        const std::string problem = check_race(o.dt, o.max_time, o.laps, track.waypoints.size(), track.laps);
        if (!problem.empty()) throw UsageError(problem);
    }
    // A campaign's picture is its robustness report; a tournament draws each track.
    if (info.generation) info.plot_file = o.plot_file;
    const bool plot_tracks = !o.plot_file.empty() && !info.generation;
    if (info.generation && !o.replay_file.empty())
        throw UsageError("--replay writes a page per race, too many for a campaign: replay one of its courses "
                         "with --track gen:SEED:K");

    // Fills in what all races of this run have in common; the caller adds labels where it needs
    // them. It captures by reference, so it must not outlive run().
    auto make_setup = [&](const Track& track, std::vector<fs::path> cars) {
        RaceSetup setup;
        setup.track = track;
        setup.car = car;
        setup.laps = o.laps;
        setup.dt = o.dt;
        setup.max_time = o.max_time;
        setup.plugins = std::move(cars);
        // One folder per track. For a race of one car, the batch code adds a folder named after
        // the car's label below it.
        setup.log_dir = fs::path(o.log_dir) / path_component(track.name);
        if (!o.telemetry_dir.empty()) setup.telemetry_dir = o.telemetry_dir;
        // The trace is asked for only when a picture per track or a replay page will be made from
        // the results.
        setup.keep_trace = plot_tracks || !o.replay_file.empty();
        return setup;
    };
    // In a batch every plug-in races alone; names unique across the batch keep
    // their log folders apart (a/ferrow.so and b/ferrow.so: ferrow, ferrow-2).
    std::vector<std::string> labels;
    // Each candidate is compared with all labels given so far, not just with equal stems. Three
    // files with the stem ferrow become ferrow, ferrow-2 and ferrow-3, and a file really called
    // ferrow-2 that comes after them becomes ferrow-2-2.
    for (const fs::path& p : plugins) {
        std::string label = p.stem().string();
        for (int n = 2; std::find(labels.begin(), labels.end(), label) != labels.end(); ++n)
            label = p.stem().string() + "-" + std::to_string(n);
        labels.push_back(label);
    }
    // Goes track by track and, within a track, plug-in by plug-in: 2 tracks and 3 plug-ins give 6
    // setups of one car. Without a batch there is one setup holding all the plug-ins.
    std::vector<RaceSetup> setups;
    for (const Track& track : tracks) {
        if (o.all || tournament) {
            for (std::size_t i = 0; i < plugins.size(); ++i) {
                setups.push_back(make_setup(track, {plugins[i]}));
                setups.back().labels = {labels[i]};
            }
        } else {
            setups.push_back(make_setup(track, plugins));
        }
    }

    cli::ProgressBar bar(!o.no_progress);
    const std::vector<RaceResult> results =
        run_batch(setups, o.jobs, [&](std::size_t done, std::size_t total) { bar.update(done, total); });
    bar.finish();

    // Empty means no JSON, `-` means standard output, anything else is a file. `--json` without a
    // FILE leaves json_file empty but sets o.json, which gives `-`.
    const std::string json_target = o.json && o.json_file.empty() ? "-" : o.json_file;
    // With JSON on standard output the tables and notes are left out here and below, so that the
    // output remains one JSON document that another program can parse.
    if (json_target != "-") {
        if (tournament) {
            std::cout << cli::tournament_report(results, info);
        } else {
            // The header describes a single track and race, which is enough here: without a
            // tournament there is exactly one track, and with --all its races share the same
            // settings.
            std::cout << race_header(tracks.front(), results.front()) << "\n" << results_table(results);
        }
        std::cout << "\nWhat the controllers printed: " << (fs::path(o.log_dir) / "<track>" / "<plug-in>" / "stdout.log").string()
                  << "\n";
    }
    if (!json_target.empty()) {
        if (tournament) cli::write_tournament_json(json_target, results, info);
        else write_text(json_target, races_json(results));
    }

    if (plot_tracks) {
        // One speed scale for every picture, so that a tournament's compare.
        PlotOptions plot_options;
        plot_options.colour_by = o.color_by == "speed" ? ColourBy::speed
                                 : o.color_by == "car" ? ColourBy::car
                                                       : ColourBy::automatic;
        // Takes the highest top speed over the results of all tracks before the first picture is
        // drawn; computing it inside the loop below would give each track its own scale.
        for (const RaceResult& r : results)
            for (const CarResult& c : r.cars) plot_options.speed_scale = std::max(plot_options.speed_scale, c.top_speed);
        for (const Track& track : tracks) {
            std::vector<RaceResult> on_track;
            // Results are matched to their track by name, which gathers the separate races of a
            // batch into one picture per track.
            for (const RaceResult& r : results)
                if (r.track == track.name) on_track.push_back(r);
            const std::string file = tournament ? per_track_file(o.plot_file, track.name) : o.plot_file;
            plot_races(track, on_track, file, plot_options);
            if (json_target != "-") std::cout << "Picture: " << file << "\n";
        }
    }
    if (!o.replay_file.empty()) {
        const std::string index = write_replays(o.replay_file, setups, results);
        if (json_target != "-") std::cout << "Replay: " << index << "\n";
    }
    // The reports and pictures are written first, so status 2 means that the output is there but
    // at least one car has an error.
    return any_error(results) ? 2 : 0;
}

// A CLI11 check running one of the option checks.
CLI::Validator checked_by(std::string (*check)(const std::string&), const char* range) {
    // CLI11 takes an empty string from a validator as success and any other text as the error
    // message, so the checks can be passed on as they are. The range text appears in the help.
    return CLI::Validator([check](std::string& text) { return check(text); }, range);
}

}  // namespace

// Declares the options, parses the command line and hands over to cli::merge or run(). The options
// are bound by reference to `o` and `m`, so both must live until parsing is done.
int main(int argc, char** argv) {
    Options o;
    CLI::App app{"Races Karvona controller plug-ins on a track and shows how they drove.", "karvona-race"};
    app.add_option("plugins", o.plugins, "Plug-in files, or names of plug-ins in the plug-in folder (e.g. ferrow); "
                                         "all of them race together, one car each");
    app.add_option("--track", o.tracks,
                   "Built-in track NAME, track FILE or generated course gen:SEED:K (default: the default track); "
                   "with --tournament repeatable, and a FOLDER gives its track files")
        ->allow_extra_args(false);  // one value per --track: `--track oval ferrow` races ferrow on oval
    // The range starts at 1, so a given 0 is refused and 0 remains free to mean that no campaign
    // was asked for.
    app.add_option("--generate", o.generate, "A campaign: a tournament on N courses generated from --seed")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{100000000}));
    app.add_option("--seed", o.seed, "Seed of the generated courses (default 1)");
    app.add_option("--shard", o.shard, "Run part K of N of the tournament's courses (K/N); merge the parts' JSON "
                                       "with `karvona-race merge`");
    app.add_option("--worst", o.worst_dir, "Where a campaign saves each controller's worst courses (default "
                                           "worst-courses)");
    app.add_option("--car", o.car_file, "Car file (JSON) instead of the reference car");
    // The check sees only values that were typed, so the default 0, which lies outside the range,
    // still stands for the track's own laps.
    app.add_option("--laps", o.laps, "Number of laps (default: the track's own)")->check(checked_by(check_laps, "1..1000"));
    app.add_option("--dt", o.dt, "Simulation time step in seconds (default 1/30)")
        ->check(checked_by(check_dt, "0.0001..1"));
    app.add_option("--max-time", o.max_time, "Race time limit in seconds (default: 30 s + 1 s per 5 units of course)")
        ->check(checked_by(check_max_time, "(0..86400]"));
    app.add_option("--telemetry", o.telemetry_dir, "Write one CSV per car into DIR");
    app.add_option("--plot", o.plot_file, "Draw the race into FILE (.png or .svg)");
    app.add_option("--color-by", o.color_by, "Colour of each car's line in the picture: speed, or car (default: car "
                                             "when the picture shows more than one car)")
        ->check(CLI::IsMember({"speed", "car"}));
    app.add_option("--replay", o.replay_file, "Write the race's replay page to FILE (.html; a batch: one page per race "
                                              "beside FILE, which links them)");
    // Zero or one value is accepted, so an empty file name alone cannot show whether the option
    // was used; its count is read after parsing for that.
    CLI::Option* json = app.add_option("--json", o.json_file, "Write the results as JSON to FILE (no FILE: to standard "
                                                              "output, instead of the table)")
                            ->expected(0, 1);
    app.add_flag("--list-tracks", o.list_tracks, "List the built-in tracks");
    app.add_flag("--all", o.all, "Race every plug-in of the plug-in folder, one race each");
    app.add_flag("--tournament", o.tournament,
                 "Race every plug-in on every track (the built-in ones, or the --track and --generate courses) and "
                 "rank them by points");
    app.add_option("--jobs,-j", o.jobs, "Races run at once in batches (default: one per core)")
        ->check(checked_by(check_jobs, "1..1024"));
    app.add_option("--plugins", o.plugin_dir, "Plug-in folder (default: <program folder>/../plugins)");
    app.add_option("--logs", o.log_dir, "Folder for what the controllers print and write (default: race-logs)");
    app.add_option("--show-track", o.show_track, "Print a built-in track's file, or a generated course's (gen:SEED:K)");
    app.add_flag("--show-car", o.show_car, "Print the car file in use (all keys)");
    app.add_flag("--no-progress", o.no_progress, "No progress bar");
    cli::MergeOptions m;
    CLI::App* merge = app.add_subcommand("merge", "Combine the JSON of the parts of a run (--shard K/N) into the "
                                                  "report and JSON of the whole run");
    merge->add_option("files", m.files, "The parts' JSON files")->required();
    CLI::Option* merge_json =
        merge->add_option("--json", m.json_file, "Write the merged JSON to FILE (no FILE: standard output)")->expected(0, 1);
    merge->add_option("--worst", m.worst_dir, "Where to save the worst courses (default worst-courses)");
    merge->add_option("--plot", m.plot_file, "Draw a campaign's robustness picture into FILE (.png or .svg)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help; exit() prints the help or the error and returns the
        // matching status, which is 0 for help.
        return app.exit(e);
    }
    o.json = json->count() > 0;
    m.json = merge_json->count() > 0;
    try {
        if (merge->parsed()) return cli::merge(m);
        return run(o, argv[0]);
    } catch (const std::exception& e) {
        // Empties stdout before writing to stderr, so that the message follows what was already
        // printed when both go to the same place.
        std::fflush(stdout);
        std::cerr << "karvona-race: " << e.what() << "\n";
        return 1;
    }
}

/*
 * Turns the command line of karvona-race into one Options value with CLI11. parse_options
 * registers the options with references to the fields or locals that receive their values, so
 * CLI11 writes the results in place while it parses. The main command collects unknown options
 * instead of rejecting them, and the code then reports them itself with a spelling hint. After
 * parsing it also works out whether --json was given and converts the sizes that carry a unit. Bad
 * input leaves as a UsageError, while help and version requests come back as text in print_only.
 */
#include "options.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include <CLI/CLI.hpp>

#include "karvona/host/option_checks.h"
#include "suggest.h"

#ifndef KARVONA_VERSION
// Used when the build defines no version; --version then prints "karvona-race unknown".
#define KARVONA_VERSION "unknown"
#endif

namespace karvona::host::cli {

namespace {

// Goes to the user as it stands: the raw string keeps its line breaks and indents, and the break
// after the opening parenthesis puts an empty line above the heading.
const char* const kExamples = R"(
Examples:
  karvona-race my_driver.so --with-samples --plot race.png
      my_driver against every sample controller on the default track, drawn
  karvona-race my_driver.so --sweep speed=60:80:10 --tournament
      three cars, my_driver[speed=60] to [speed=80], on every built-in track
  karvona-race old=v1/my_driver.so new=build/plugins/my_driver.so --replay ab.html
      two builds of one controller, labelled old and new, in one replay page
)";

// Scripts can rely on these numbers, so the text has to change together with the statuses the
// command returns.
const char* const kExitStatuses = R"(
Exit status:
  0  every car raced (finished or not)
  1  a usage or file error: nothing raced
  2  a car failed: its plug-in did not load, crashed, exited, hung or wrote
     past its outputs (with --fail-on-dnf also: a car did not finish)

Each car drives in a child process of its own, in <logs>/<track>/<plug-in>/,
where stdout.log and stderr.log keep what its controller printed. SIGINT,
SIGTERM and SIGHUP end every car's processes, and then the command by the
same signal.)";

// "64M", "512k", "1G" or a number of bytes; 0: no limit.
std::uint64_t parse_size(const std::string& option, const std::string& text) {
    // Receives the number of characters stod has read; what follows them is the unit. "512k" gives
    // end 3 and unit "k".
    std::size_t end = 0;
    double value = 0.0;
    try {
        // Fractions are accepted: "1.5G" becomes 1.5 * 1073741824 = 1610612736 bytes.
        value = std::stod(text, &end);
    } catch (const std::exception&) {
        // stod throws for text without a number and for one outside the range of double; both
        // become the same usage error.
        throw UsageError(option + " " + text + ": expected a size such as 64M, 512k or 1G");
    }
    const std::string unit = text.substr(end);
    // Units are powers of 1024. Only k may be written in either case, so "64m" and "64MB" are
    // refused.
    double scale = 1.0;
    if (unit == "k" || unit == "K") scale = 1024.0;
    else if (unit == "M") scale = 1024.0 * 1024.0;
    else if (unit == "G") scale = 1024.0 * 1024.0 * 1024.0;
    else if (!unit.empty()) throw UsageError(option + " " + text + ": expected a size such as 64M, 512k or 1G");
    // Written as !(value >= 0.0) so that NaN is refused along with negative numbers. The cap of
    // 1e18 lies below the largest 64-bit value, about 1.8e19, which keeps the cast below defined.
    if (!(value >= 0.0) || !std::isfinite(value) || value * scale > 1e18)
        throw UsageError(option + " " + text + ": expected a size such as 64M, 512k or 1G");
    return static_cast<std::uint64_t>(value * scale);
}

// The long names of every option the command knows.
std::vector<std::string> option_names(const CLI::App& app) {
    std::vector<std::string> names;
    // CLI11 keeps long names without their dashes, so they are put back to compare with what the
    // user typed. Short names such as -j, the positional plug-ins and the options of the merge
    // subcommand are not in the list.
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    return names;
}

// Every word CLI11 did not expect, with a hint for each that looks like a typo.
std::string unexpected(const CLI::App& app, const std::vector<std::string>& extras) {
    std::string text = extras.size() == 1 ? "unknown option " : "unknown options ";
    for (std::size_t i = 0; i < extras.size(); ++i) {
        if (i > 0) text += ", ";
        text += extras[i];
        // Drops a value attached with "=", which would count as extra edits: "--lapz=3" is looked
        // up as "--lapz" and gets the hint "--laps". Without "=", find returns npos and the whole
        // word is kept.
        std::string word = extras[i].substr(0, extras[i].find('='));
        text += did_you_mean(word, option_names(app));
    }
    return text + " (see --help)";
}

// A CLI11 check running one of the option checks.
CLI::Validator checked_by(std::string (*check)(const std::string&)) {
    // CLI11 takes an empty result as accepted and any other text as the error message, which
    // reaches the user through the ParseError handler in parse_options. The lambda copies the
    // function pointer, so it stays valid after this call. The empty description adds nothing to
    // the help text.
    return CLI::Validator([check](std::string& text) { return check(text); }, "");
}

// The options that choose the cars.
void add_car_options(CLI::App& app, Options& o) {
    // Options with the same group name are listed under one heading in the help.
    const char* const cars = "Cars";
    // Has no dashes, so it is positional and gathers the words that no option takes. The --plugins
    // option below is a different one and names a folder.
    app.add_option("plugins", o.plugins,
                   "Plug-in files, names of plug-ins in the plug-in folder (e.g. ferrow), or LABEL=FILE to name "
                   "the car; all of them race together, one car each")
        ->type_name("PLUG-IN");
    app.add_flag("--all", o.all, "Race every plug-in of the plug-in folder too, one race each")->group(cars);
    app.add_flag("--with-samples", o.with_samples,
                 "Race the named plug-ins against every plug-in of the plug-in folder (the sample controllers)")
        ->group(cars);
    app.add_option("--plugins", o.plugin_dir,
                   "Plug-in folder (default: <program folder>/../plugins, or the installed sample controllers)")
        ->type_name("DIR")
        ->group(cars);
    // An option bound to a vector would otherwise go on taking the words after it: in `--param
    // speed=60 my_driver.so` the plug-in would be read as a second parameter. Repeating the option
    // still appends to the vector.
    app.add_option("--param", o.params,
                   "Hand a parameter to the named cars' controllers (LABEL.NAME=VALUE: to one car); repeatable")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false)
        ->group(cars);
    // The list stays one string here, because CLI11 splits at commas only when a delimiter is set.
    app.add_option("--sweep", o.sweeps,
                   "Race each named plug-in once per value, as a car of its own (my_driver[speed=60]); "
                   "FROM:TO:STEP or V1,V2,...")
        ->type_name("NAME=VALUES")
        ->allow_extra_args(false)
        ->group(cars);
    app.add_option("--car", o.car_file, "Car file (JSON) instead of the reference car")->type_name("FILE")->group(cars);
}

// The options that choose the tracks and how the races are run.
void add_race_options(CLI::App& app, Options& o) {
    const char* const races = "Tracks and races";
    app.add_option("--track", o.tracks,
                   "Built-in track NAME, track FILE or generated course gen:SEED:K (default: the default track); "
                   "with --tournament repeatable, and a DIR gives its track files")
        ->type_name("TRACK")
        ->allow_extra_args(false)  // one value per --track: `--track oval ferrow` races ferrow on oval
        ->group(races);
    // A check runs only on a value that was given, so the default of 0 in Options can lie outside
    // the permitted range and mean that the track's own number applies.
    app.add_option("--laps", o.laps, "Number of laps, 1 to 1000 (default: the track's own)")
        ->type_name("N")
        ->check(checked_by(check_laps))
        ->group(races);
    app.add_option("--dt", o.dt, "Simulation time step, 0.0001 to 1 (default 1/30)")
        ->type_name("SECONDS")
        ->check(checked_by(check_dt))
        ->group(races);
    app.add_option("--max-time", o.max_time, "Race time limit, up to 86400 (default: 30 s + 1 s per 5 units of course)")
        ->type_name("SECONDS")
        ->check(checked_by(check_max_time))
        ->group(races);
    app.add_flag("--tournament", o.tournament,
                 "Race every plug-in on every track (the built-in ones, or the --track and --generate courses) and "
                 "rank them by points")
        ->group(races);
    // Both bounds are allowed. They are typed as 64-bit to match the field, and the empty
    // description keeps the range from being printed a second time beside the help text.
    app.add_option("--generate", o.generate,
                   "A campaign: a tournament on N courses (1 to 100000000) generated from --seed")
        ->type_name("N")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{100000000}).description(""))
        ->group(races);
    app.add_option("--seed", o.seed, "Seed of the generated courses (default 1)")
        ->type_name("N")
        ->check(checked_by(check_seed))
        ->group(races);
    // Stored as typed; no check of the K/N form is attached here.
    app.add_option("--shard", o.shard,
                   "Run part K of N of the tournament's courses; merge the parts' JSON with `karvona-race merge`")
        ->type_name("K/N")
        ->group(races);
    app.add_option("--jobs,-j", o.jobs,
                   "Cars driving at once, 1 to 1024 (default: one per core); results do not "
                   "depend on it")
        ->type_name("N")
        ->check(checked_by(check_jobs))
        ->group(races);
}

// The options that choose what is written; returns --json, whose FILE is optional.
CLI::Option* add_output_options(CLI::App& app, Options& o) {
    const char* const outputs = "What it writes";
    app.add_option("--plot", o.plot_file, "Draw the race into FILE (.png or .svg; with --show-track: the track)")
        ->type_name("FILE")
        ->group(outputs);
    // IsMember compares exactly, so "Speed" is refused during parsing.
    app.add_option("--color-by", o.color_by,
                   "Colour of each car's line in the picture: speed, or car (default: car "
                   "when the picture shows more than one car)")
        ->type_name("speed|car")
        ->check(CLI::IsMember({"speed", "car"}).description(""))
        ->group(outputs);
    app.add_option("--plot-marks", o.plot_marks,
                   "Draw in the picture the marks the car LABEL showed through its debug channel")
        ->type_name("LABEL")
        ->group(outputs);
    app.add_option("--replay", o.replay_file,
                   "Write the race's replay page to FILE (.html; a batch: one page per race "
                   "beside FILE, which links them)")
        ->type_name("FILE")
        ->group(outputs);
    // With zero or one value expected, a plain word right after --json is taken as its FILE.
    // `--json my_driver.so` therefore names an output file, not a car.
    CLI::Option* json = app.add_option("--json", o.json_file,
                                       "Write the results as JSON to FILE (no FILE: to standard "
                                       "output, instead of the table)")
                            ->type_name("[FILE]")
                            ->expected(0, 1)
                            ->group(outputs);
    app.add_option("--telemetry", o.telemetry_dir, "Write one CSV per car into DIR")->type_name("DIR")->group(outputs);
    app.add_option("--logs", o.log_dir, "Folder for what the controllers print and write (default: race-logs)")
        ->type_name("DIR")
        ->group(outputs);
    app.add_option("--worst", o.worst_dir,
                   "Where a campaign saves each controller's worst courses (default worst-courses)")
        ->type_name("DIR")
        ->group(outputs);
    app.add_option("--worst-count", o.worst_count, "Worst courses a campaign lists (default 10; the JSON has them all)")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000).description(""))
        ->group(outputs);
    app.add_flag("--no-progress", o.no_progress, "No progress bar")->group(outputs);
    return json;
}

// The limits on each car; the sizes are read after parsing.
void add_supervision_options(CLI::App& app, Options& o, std::string& log_limit, std::string& memory_limit) {
    const char* const watch = "Supervision";
    app.add_flag("--strict", o.strict,
                 "A NaN or infinite output is a fault of its car (by default it is applied as 0 and counted)")
        ->group(watch);
    app.add_option("--call-timeout", o.supervision.call_timeout,
                   "Time a call into a plug-in may take before its car is ended as hung (default 2; 0: no limit)")
        ->type_name("SECONDS")
        ->check(checked_by(check_timeout))
        ->group(watch);
    app.add_option("--wall-timeout", o.supervision.wall_timeout,
                   "Wall-clock time a car may drive (default 600; 0: no limit)")
        ->type_name("SECONDS")
        ->check(checked_by(check_timeout))
        ->group(watch);
    app.add_option("--log-limit", log_limit,
                   "Size each file a car writes may reach, e.g. 64M (default 256M; 0: no limit); a log is cut "
                   "there with a note")
        ->type_name("SIZE")
        ->group(watch);
    app.add_option("--memory-limit", memory_limit,
                   "Address space each car's process may take, e.g. 512M (default 2G; 0: no limit); a car "
                   "that runs out is ended as out of memory")
        ->type_name("SIZE")
        ->group(watch);
    app.add_flag("--fail-on-dnf", o.fail_on_dnf, "Exit with status 2 when a car did not finish")->group(watch);
}

// Adds the requests for information. The version flag goes to a local of parse_options, which
// turns it into print_only; the list and show requests are only recorded in Options for the caller
// to act on.
void add_information_options(CLI::App& app, Options& o, bool& version) {
    const char* const info = "Information";
    app.add_flag("--list-tracks", o.list_tracks, "List the built-in tracks")->group(info);
    app.add_option("--show-track", o.show_track,
                   "Print a built-in track's file, or a generated course's (gen:SEED:K); with --plot, draw it")
        ->type_name("TRACK")
        ->group(info);
    app.add_flag("--show-car", o.show_car, "Print the car file in use (all keys)")->group(info);
    // Replaces the help flag CLI11 creates by itself, so that it appears in this group with this
    // wording.
    app.set_help_flag("-h,--help", "Print this help and exit")->group(info);
    app.add_flag("--version", version, "Print the version and exit")->group(info);
}

// `karvona-race merge FILE...`; `json` is set to its --json, whose FILE is optional.
CLI::App* add_merge_command(CLI::App& app, MergeOptions& m, CLI::Option*& json) {
    // The subcommand has its own --json, --worst and --plot, which fill MergeOptions and leave the
    // fields of the same names in Options alone. Its files are required only when merge is used.
    CLI::App* merge = app.add_subcommand("merge",
                                         "Combine the JSON of the parts of a run (--shard K/N) into the "
                                         "report and JSON of the whole run");
    merge->add_option("files", m.files, "The parts' JSON files")->required();
    json = merge->add_option("--json", m.json_file, "Write the merged JSON to FILE (no FILE: standard output)")
               ->expected(0, 1);
    merge->add_option("--worst", m.worst_dir, "Where to save the worst courses (default worst-courses)");
    merge->add_option("--plot", m.plot_file, "Draw a campaign's robustness picture into FILE (.png or .svg)");
    return merge;
}

}  // namespace

// Callers should look at print_only first: on a help or version request the function returns
// early, before the merge and json flags and the size limits are filled in.
Options parse_options(int argc, char** argv) {
    // The registered options refer to this object and to the locals below, so they must stay in
    // place until parsing is done.
    Options o;
    // The defaults are text so that they take the same path through parse_size as typed values:
    // 256M becomes 268435456 bytes and 2G becomes 2147483648.
    std::string log_limit = "256M";
    std::string memory_limit = "2G";
    bool version = false;
    CLI::App app{"Races Karvona controller plug-ins on a track and shows how they drove.", "karvona-race"};
    // The conversion to std::string is needed because two character pointers cannot be added.
    app.footer(std::string(kExamples) + kExitStatuses);
    app.get_formatter()->column_width(34);
    add_car_options(app, o);
    add_race_options(app, o);
    CLI::Option* json = add_output_options(app, o);
    add_supervision_options(app, o, log_limit, memory_limit);
    add_information_options(app, o, version);
    MergeOptions& m = o.merge_options;
    CLI::Option* merge_json = nullptr;
    CLI::App* merge = add_merge_command(app, m, merge_json);
    // Without this CLI11 would throw its own error for an unknown option, and no hint could be
    // added. A subcommand copies this setting when it is created, so merge, added earlier, still
    // rejects unknown options itself.
    app.allow_extras();
    // "/home/me/my.dll" is a file, also for the Windows host (under Wine): options start with "-".
    app.allow_windows_style_options(false);
    // The two help exceptions derive from ParseError, so their handlers must come first; otherwise
    // --help would be reported as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        o.print_only = app.help();
        return o;
    } catch (const CLI::CallForAllHelp&) {
        o.print_only = app.help("", CLI::AppFormatMode::All);
        return o;
    } catch (const CLI::ParseError& e) {
        throw UsageError(std::string(e.what()) + " (see --help)");
    }
    // Tested before the unknown options, so `--version --lapz` still prints the version.
    if (version) {
        o.print_only = std::string("karvona-race ") + KARVONA_VERSION + "\n";
        return o;
    }
    if (!app.remaining().empty()) throw UsageError(unexpected(app, app.remaining()));
    // The count is asked, not the file name, because --json may be given without a FILE.
    o.json = json->count() > 0;
    o.merge = merge->parsed();
    m.json = merge_json->count() > 0;
    o.supervision.log_limit = parse_size("--log-limit", log_limit);
    o.supervision.memory_limit = parse_size("--memory-limit", memory_limit);
    return o;
}

}  // namespace karvona::host::cli

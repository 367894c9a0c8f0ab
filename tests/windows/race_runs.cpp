/*
 * Builds the command lines for native and Wine races, runs them, and turns the results file each
 * host leaves in its run directory into a RaceRun. Both race functions add the same output options
 * through with_outputs and finish in parse_results, so their results can be compared field by
 * field. The traced-call parser at the end works separately, on the standard error text of a run.
 */
#include "race_runs.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "karvona_test.h"

#if !defined(KARVONA_WINDOWS_PLUGIN_DIR) || !defined(KARVONA_WINDOWS_HOST) || !defined(KARVONA_NATIVE_HOST) || \
    !defined(KARVONA_CONTROLLER_NAMES)
#error "the paths of the cross build and the native host must be defined"
#endif

namespace fs = std::filesystem;

namespace karvona::test {

namespace {

// A path the host printed, as a path on this machine: Wine's Z: drive is the
// root; a relative path is relative to the run's working directory.
fs::path local_path(std::string text, const fs::path& cwd) {
    // The drive is cut before the slashes are turned: Z:\tmp\a.log becomes /tmp/a.log, while
    // logs\a.log stays relative and is joined to `cwd`.
    if (text.size() >= 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') text.erase(0, 2);
    std::replace(text.begin(), text.end(), '\\', '/');
    fs::path path(text);
    return path.is_absolute() ? path : cwd / path;
}

RaceRun parse_results(ProcessResult process, const fs::path& dir) {
    RaceRun run;
    run.process = std::move(process);
    const fs::path json_file = dir / "results.json";
    // A host that wrote no results gives an empty `cars`, with the process output kept for the
    // test's failure message. A file that is present but malformed, or lacks a required key,
    // throws instead.
    if (!fs::exists(json_file)) return run;
    const nlohmann::json doc = nlohmann::json::parse(read_file(json_file));
    for (const auto& race : doc.at("races")) {
        for (const auto& car : race.at("cars")) {
            CarRun c;
            c.label = car.at("label").get<std::string>();
            if (car.contains("error")) c.error = car["error"].get<std::string>();
            c.finished = car.at("finished").get<bool>();
            if (c.finished) c.race_time = car.at("race_time").get<double>();
            c.waypoints_passed = car.at("waypoints_passed").get<int>();
            c.steps = car.at("steps").get<long>();
            if (car.contains("log_file")) c.car_dir = local_path(car["log_file"].get<std::string>(), dir).parent_path();
            // Cars are keyed by label across all races, so a label that occurs again replaces the
            // earlier entry.
            run.cars[c.label] = c;
        }
    }
    return run;
}

// The output names are relative, so they land in `dir` only because each race runs with `dir` as
// its working directory.
std::vector<std::string> with_outputs(std::vector<std::string> args) {
    args.insert(args.end(), {"--json", "results.json", "--logs", "logs", "--no-progress"});
    return args;
}

}  // namespace

fs::path windows_plugin(const std::string& name) { return fs::path(KARVONA_WINDOWS_PLUGIN_DIR) / (name + ".dll"); }
fs::path windows_host() { return KARVONA_WINDOWS_HOST; }
fs::path native_plugin_dir() { return KARVONA_TEST_PLUGIN_DIR; }
fs::path native_host() { return KARVONA_NATIVE_HOST; }

std::vector<std::string> controller_names() {
    std::vector<std::string> names;
    std::istringstream list(KARVONA_CONTROLLER_NAMES);
    // Empty pieces are skipped, so "b,,a," yields a and b after sorting.
    for (std::string name; std::getline(list, name, ',');)
        if (!name.empty()) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

RaceRun race_native(const std::vector<std::string>& args, const fs::path& dir) {
    // The directory must exist before the run: the child changes into it and exits with 127 if it
    // cannot.
    fs::create_directories(dir);
    ProcessOptions options;
    options.working_dir = dir;
    options.set_env = {{"XDG_CONFIG_HOME", (dir / "config").string()}, {"HOME", dir.string()}};
    std::vector<std::string> argv{native_host().string()};
    for (const std::string& arg : with_outputs(args)) argv.push_back(arg);
    return parse_results(run_process(argv, options), dir);
}

RaceRun race_wine(WineSession& wine, const std::vector<std::string>& args, const fs::path& dir,
                  const std::string& traced) {
    fs::create_directories(dir);
    std::vector<std::string> argv{WineSession::windows_path(windows_host())};
    for (const std::string& arg : with_outputs(args)) argv.push_back(arg);
    ProcessResult process = traced.empty() ? wine.run(argv, dir) : wine.run_tracing(argv, traced, dir);
    return parse_results(std::move(process), dir);
}

std::vector<std::string> traced_string_arguments(const std::string& stderr_text, const std::string& function) {
    // 0024:Call user32.MessageBoxA(00000000,0040a04c "File error with Z:\\dir\\f.txt = ...",...) ret=...
    std::vector<std::string> texts;
    // The parenthesis keeps a longer function name with the same beginning from matching.
    const std::string marker = "Call " + function + "(";
    for (const std::string& line : split_lines(stderr_text)) {
        std::size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        std::size_t open = line.find('"', at);
        // A call traced without any quoted argument adds no entry, so the result can be shorter
        // than the number of calls.
        if (open == std::string::npos) continue;
        std::string text;
        for (std::size_t i = open + 1; i < line.size() && line[i] != '"'; ++i) {
            // A backslash is consumed together with the character after it, so an escaped quote
            // does not end the text. Traced Z:\\dir becomes Z:\dir, since the default case copies
            // the second character as it is.
            if (line[i] == '\\' && i + 1 < line.size()) {
                ++i;
                switch (line[i]) {
                    case 'n':
                        text += '\n';
                        break;
                    case 'r':
                        text += '\r';
                        break;
                    case 't':
                        text += '\t';
                        break;
                    default:
                        text += line[i];
                        break;
                }
            } else {
                text += line[i];
            }
        }
        texts.push_back(text);
    }
    return texts;
}

}  // namespace karvona::test

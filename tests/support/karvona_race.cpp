/*
 * Runs the race program as a child process in a temporary directory and turns the files it leaves
 * there into C++ values. Both public functions pick the program, let `run` block until the child
 * ends, then read its output: `race` takes the JSON result, standard error and the car's log,
 * while `builtin_tracks` parses a text listing. The directory belongs to a local `TempDir`, so
 * everything must be read before the function returns. Failures to start, time-outs and missing
 * results surface as `std::runtime_error`.
 */
#include "karvona_race.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "karvona_test.h"

namespace fs = std::filesystem;

namespace karvona::test {

namespace {

std::string program_of(const RaceOptions& options) {
    if (!options.program.empty()) return options.program.string();
    const char* env = std::getenv("KARVONA_RACE");
    // An empty variable counts as unset, so the PATH lookup still applies.
    return env != nullptr && *env != '\0' ? env : "karvona-race";
}

std::string slurp(const fs::path& file) {
    // A file that cannot be opened yields an empty string, not an error.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program with `args` in `dir`, standard output and error into
// files there; ends it after `timeout` seconds. Returns its exit status.
int run(const std::string& program, const std::vector<std::string>& args, const fs::path& dir, double timeout) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer into the strings of `all`, which must stay unchanged until the child
    // has called `execvp`.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start " + program);
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Status 126 marks a failed setup, 127 a failed `execvp`. `_exit` keeps the child from
        // flushing stdio buffers copied from the test process.
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    int status = 0;
    for (;;) {
        // `WNOHANG` makes this return 0 while the child still runs, so the deadline is checked
        // between polls.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) throw std::runtime_error("lost " + program);
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // Reaps the killed child, which would otherwise stay a zombie.
            waitpid(pid, &status, 0);
            throw std::runtime_error(program + " did not end within " + std::to_string(timeout) + " s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        throw std::runtime_error("cannot run " + program + " (set KARVONA_RACE, or put karvona-race on PATH)");
    // A child ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RaceOutcome race(const std::string& track, const fs::path& plugin, const RaceOptions& options) {
    TempDir dir;
    // The child changes directory before it starts, so file paths are made absolute here, while
    // `race.json` and `logs` land in the temporary directory.
    std::vector<std::string> args{
        fs::absolute(plugin).string(), "--track", track, "--json", "race.json", "--no-progress", "--logs", "logs"};
    if (options.laps > 0) args.insert(args.end(), {"--laps", std::to_string(options.laps)});
    if (options.max_time > 0) args.insert(args.end(), {"--max-time", std::to_string(options.max_time)});
    if (!options.car_file.empty()) args.insert(args.end(), {"--car", fs::absolute(options.car_file).string()});
    for (const auto& [name, value] : options.parameters) {
        std::ostringstream text;
        // 17 significant digits let a double survive the trip through text: 0.1 is passed as
        // 0.10000000000000001.
        text.precision(17);
        text << name << "=" << value;
        args.insert(args.end(), {"--param", text.str()});
    }
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());

    RaceOutcome outcome;
    const std::string program = program_of(options);
    outcome.exit_status = run(program, args, dir.path(), options.wall_timeout);
    outcome.messages = slurp(dir.path() / "stderr.txt");
    const fs::path json_file = dir.path() / "race.json";
    // The result file decides, not the exit status: a non-zero status with a `race.json` still
    // returns an outcome.
    if (!fs::exists(json_file))
        throw std::runtime_error(program + " gave no result (exit status " + std::to_string(outcome.exit_status) +
                                 "): " + outcome.messages);
    const nlohmann::json doc = nlohmann::json::parse(slurp(json_file));
    // One plug-in is raced, so its result is the first car of the first race; `at` throws if
    // either is absent.
    const nlohmann::json& car = doc.at("races").at(0).at("cars").at(0);
    outcome.finished = car.at("finished").get<bool>();
    // Otherwise `time` keeps its NaN, which compares false with any limit.
    if (outcome.finished) outcome.time = car.at("race_time").get<double>();
    outcome.waypoints_passed = car.at("waypoints_passed").get<int>();
    outcome.waypoints_total = car.at("waypoints_total").get<int>();
    outcome.top_speed = car.at("top_speed").get<double>();
    outcome.mean_speed = car.at("mean_speed").get<double>();
    outcome.controller = car.at("controller").get<std::string>();
    if (car.contains("error")) outcome.error = car.at("error").get<std::string>();
    if (car.contains("log_file")) outcome.printed = slurp(dir.path() / car.at("log_file").get<std::string>());
    return outcome;
}

std::vector<std::string> builtin_tracks(const RaceOptions& options) {
    TempDir dir;
    const std::string program = program_of(options);
    if (run(program, {"--list-tracks"}, dir.path(), options.wall_timeout) != 0)
        throw std::runtime_error(program + " --list-tracks failed");
    // "  oval        24 waypoints, ..." under a heading line; descriptions are indented further.
    std::vector<std::string> names;
    std::istringstream lines(slurp(dir.path() / "stdout.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 3 || line[0] != ' ' || line[1] != ' ' || line[2] == ' ') continue;
        if (line.find(" waypoints,") == std::string::npos) continue;
        // For "  oval        24 waypoints," the next space after index 2 is at 6, so `substr(2,
        // 4)` gives "oval".
        names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    // An empty list is an error, so a test looping over the tracks cannot pass without racing.
    if (names.empty()) throw std::runtime_error(program + " --list-tracks listed no track");
    return names;
}

}  // namespace karvona::test

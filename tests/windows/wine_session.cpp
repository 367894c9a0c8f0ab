/*
 * Builds a private Wine prefix, runs programs in it and reads their output. Every Wine command
 * goes through run(), which takes its environment, working directory and time limit from
 * options(); the destructor uses the same options to reach the right wineserver. The registry
 * methods are built on run() too: they start Wine's reg tool and judge it by its exit code, and
 * reg_query() also parses its listing. Tracing is a registry value written first, then a run with
 * the relay channel on.
 */
#include "wine_session.h"

#include <sstream>
#include <stdexcept>

#ifndef KARVONA_WINE
#error "KARVONA_WINE (the wine program) must be defined"
#endif
#ifndef KARVONA_WINESERVER
#error "KARVONA_WINESERVER (the wineserver program) must be defined"
#endif

namespace fs = std::filesystem;

namespace karvona::test {

namespace {

std::string describe(const std::vector<std::string>& args, const ProcessResult& result) {
    std::ostringstream text;
    text << "wine";
    for (const std::string& arg : args) text << ' ' << arg;
    text << ": exit " << result.exit_code << (result.timed_out ? " (timed out)" : "") << "\n"
         << result.out << result.err;
    return text.str();
}

}  // namespace

// Both paths derive from root_, so root_ must stay declared before them in the class. Only the
// work directory is made here, because run() starts wineboot in it.
WineSession::WineSession() : prefix_(root_.path() / "prefix"), work_dir_(root_.path() / "work") {
    fs::create_directories(work_dir_);
    ProcessResult boot = run({"wineboot", "--init"});
    if (boot.exit_code != 0) throw std::runtime_error("cannot create a Wine prefix: " + describe({"wineboot"}, boot));
}

// Members are destroyed after this body, so waiting with -w after the -k lets the server exit
// before root_ goes away. Both results are ignored, since a destructor should not throw.
WineSession::~WineSession() {
    // Only this prefix's server: wineserver -k acts on the WINEPREFIX it is given.
    ProcessOptions stop = options({}, "-all");
    stop.time_limit = std::chrono::seconds(30);
    run_process({KARVONA_WINESERVER, "-k"}, stop);
    run_process({KARVONA_WINESERVER, "-w"}, stop);
}

ProcessOptions WineSession::options(const fs::path& cwd, const std::string& debug_channels) const {
    ProcessOptions opts;
    opts.working_dir = cwd.empty() ? work_dir_ : cwd;
    opts.set_env = {
        {"WINEPREFIX", prefix_.string()},
        {"WINEDEBUG", debug_channels},
        // No Mono or Gecko install prompts on a fresh prefix.
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
    };
    // Headless: no display, so a message box cannot wait for a click.
    opts.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    opts.time_limit = std::chrono::seconds(600);
    return opts;
}

ProcessResult WineSession::run(const std::vector<std::string>& args, const fs::path& cwd,
                               const std::string& debug_channels) const {
    std::vector<std::string> argv{KARVONA_WINE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, options(cwd, debug_channels));
}

ProcessResult WineSession::run_tracing(const std::vector<std::string>& args, const std::string& functions,
                                       const fs::path& cwd) {
    // The filter lives in the prefix's registry, so it stays set for later runs until another call
    // overwrites it.
    reg_add("HKCU\\Software\\Wine\\Debug", "RelayInclude", "REG_SZ", functions);
    return run(args, cwd, "-all,+relay");
}

// Any failure of reg gives an empty map, so a caller cannot tell a missing key from a key without
// values.
std::map<std::string, RegistryValue> WineSession::reg_query(const std::string& key) const {
    std::map<std::string, RegistryValue> values;
    ProcessResult result = run({"reg", "query", key});
    if (result.exit_code != 0) return values;
    // Lines of a value: four blanks, name, four blanks, type, four blanks, data.
    for (const std::string& line : split_lines(result.out)) {
        if (line.rfind("    ", 0) != 0) continue;
        const std::string rest = line.substr(4);
        // Searching for the blanks together with REG_ keeps names that contain blanks whole. For
        // "RelayInclude    REG_SZ    abc", type_at is 12, data_at is 6 and the data starts at 10.
        std::size_t type_at = rest.find("    REG_");
        if (type_at == std::string::npos) continue;
        std::string name = rest.substr(0, type_at);
        std::string type_and_data = rest.substr(type_at + 4);
        std::size_t data_at = type_and_data.find("    ");
        RegistryValue value;
        // Without data, data_at is npos, so the type takes the whole rest and the data stays
        // empty.
        value.type = type_and_data.substr(0, data_at);
        if (data_at != std::string::npos) value.data = type_and_data.substr(data_at + 4);
        values[name] = value;
    }
    return values;
}

void WineSession::reg_add(const std::string& key, const std::string& name, const std::string& type,
                          const std::string& data) const {
    // The /f overwrites an existing value without a prompt, which nobody could answer here.
    std::vector<std::string> args{"reg", "add", key, "/v", name, "/t", type, "/d", data, "/f"};
    ProcessResult result = run(args);
    if (result.exit_code != 0) throw std::runtime_error(describe(args, result));
}

std::string WineSession::windows_path(const fs::path& unix_path) {
    // Normalizing first resolves dot segments: /tmp/a/../b.dll becomes Z:\tmp\b.dll.
    std::string text = fs::absolute(unix_path).lexically_normal().string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return "Z:" + text;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final line end adds no empty line, but blank lines inside are kept: "a\r\n\nb" gives "a",
    // "" and "b".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace karvona::test

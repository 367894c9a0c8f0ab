/*
 * Turns the command line's car arguments into the list of plug-ins to race, each with a label and
 * parameters. resolve_cars runs the steps in a fixed order: find the named cars, add the folder's
 * others, give every car its label, hand out the parameters, then multiply the named cars by each
 * sweep. Later steps rely on earlier ones, since parameters are addressed by label and sweeps copy
 * the parameters already given. Bad input ends in a UsageError that quotes the argument or folder
 * at fault.
 */
#include "cars.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

#include "karvona/host/display_text.h"
#include "options.h"
#include "suggest.h"

namespace fs = std::filesystem;

namespace karvona::host::cli {

namespace {

#if defined(_WIN32)
const char* const kPluginSuffix = ".dll";
#else
const char* const kPluginSuffix = ".so";
#endif

#ifndef KARVONA_INSTALLED_PLUGINS
// A relative path here is taken from the folder of the running program; an absolute one replaces
// that folder when the two are joined.
#define KARVONA_INSTALLED_PLUGINS "../lib/karvona/plugins"
#endif
#ifndef KARVONA_INSTALLED_WINDOWS_HOST
#define KARVONA_INSTALLED_WINDOWS_HOST "../lib/karvona/windows/bin/karvona-race.exe"
#endif

// On Linux the symlink names the running program however it was started. Where it cannot be read,
// argv0 is made absolute against the current folder, without a search of PATH.
fs::path own_program(const char* argv0) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) exe = fs::absolute(argv0, ec);
    return exe;
}

std::vector<fs::path> plugins_in(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw UsageError(dir.string() + ": no such plug-in folder");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec) && entry.path().extension() == kPluginSuffix) files.push_back(entry.path());
    // Directory order is unspecified, so sorting keeps the order of the cars the same from run to
    // run.
    std::sort(files.begin(), files.end());
    if (files.empty()) throw UsageError(dir.string() + ": no plug-ins (*" + std::string(kPluginSuffix) + ") in it");
    return files;
}

// Serves only the suggestions in an error message, so a folder that cannot be opened gives an
// empty list here, where plugins_in throws.
std::vector<std::string> plugin_names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == kPluginSuffix) names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The first bytes of a file: "MZ" starts a Windows program or DLL, "\x7f" "ELF" a Linux library.
std::string magic_of(const fs::path& file) {
    // A file shorter than four bytes gives a shorter string, and one that cannot be opened an
    // empty one, so neither matches a longer signature.
    std::ifstream in(file, std::ios::binary);
    char bytes[4] = {};
    in.read(bytes, sizeof bytes);
    return std::string(bytes, static_cast<std::size_t>(in.gcount()));
}

// A library built for the other platform is named as such, with the command that races it.
void check_platform(const std::string& arg, const fs::path& file, const char* argv0) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return;
    const std::string magic = magic_of(file);
#if defined(_WIN32)
    (void)argv0;
    // The literal is split because a hex escape takes every hex digit after it: written as one,
    // the E of ELF would join the 7f.
    if (magic ==
        "\x7f"
        "ELF")
        throw UsageError(arg +
                         ": a Linux shared library, which this Windows host cannot load: race it with the "
                         "Linux host (karvona-race " +
                         shell_word(arg) + ")");
#else
    if (magic.compare(0, 2, "MZ") == 0) {
        // With the default path, a program in /usr/bin leads to
        // /usr/lib/karvona/windows/bin/karvona-race.exe. If no file is there, the message falls
        // back to the bare program name.
        fs::path windows_host = (own_program(argv0).parent_path() / KARVONA_INSTALLED_WINDOWS_HOST).lexically_normal();
        if (!fs::is_regular_file(windows_host, ec)) windows_host = "karvona-race.exe";
        throw UsageError(arg +
                         ": a Windows DLL, which this Linux host cannot load: race it with the Windows host "
                         "under Wine (wine " +
                         shell_word(windows_host.string()) + " " + shell_word(arg) + ")");
    }
#endif
}

// A file, or the name of a plug-in in the plug-in folder ("ferrow"); empty when neither.
fs::path find_plugin(const std::string& arg, const fs::path& dir) {
    std::error_code ec;
    // What exists under the argument as typed wins over a plug-in of that name in the folder.
    if (fs::exists(arg, ec)) return arg;
    const bool has_suffix = fs::path(arg).extension() == kPluginSuffix;
    // The suffix is appended, not swapped for an extension: ferrow.v2 becomes ferrow.v2.so on
    // Linux, while ferrow.so stays as it is.
    fs::path named = dir / (has_suffix ? arg : arg + kPluginSuffix);
    // Only a bare name is looked up in the folder. One with a separator, such as sub/ferrow, has
    // to exist as typed.
    if (arg.find('/') == std::string::npos && arg.find('\\') == std::string::npos && fs::exists(named, ec))
        return named;
    return {};
}

[[noreturn]] void no_such_plugin(const std::string& arg, const fs::path& dir) {
    const bool has_suffix = fs::path(arg).extension() == kPluginSuffix;
    const fs::path named = dir / (has_suffix ? arg : arg + kPluginSuffix);
    throw UsageError(arg + ": no such plug-in file (nor " + named.string() + ")" +
                     did_you_mean(fs::path(arg).stem().string(), plugin_names_in(dir)));
}

// A label a user may give: printable, no path separators or '=', at most 100 bytes.
bool valid_label(const std::string& label) {
    if (label.empty() || label.size() > 100) return false;
    return std::none_of(label.begin(), label.end(), [](char ch) {
        // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would count as
        // control characters; as unsigned they pass. The length limit counts bytes too.
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '=';
    });
}

// Letters, digits and underscores only, not starting with a digit. Shutting out '.' and '=' is
// what lets give_parameter split LABEL.NAME=VALUE without doubt.
bool valid_parameter_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

double parameter_value(const std::string& text, const std::string& option, const std::string& arg) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // The whole text has to be used up: 60x stops at the x and is refused. Empty text needs its
    // own test, because there the end equals the beginning. The last test refuses inf, nan and
    // numbers too large for a double.
    if (text.empty() || end != begin + text.size() || !std::isfinite(value))
        throw UsageError(option + " " + arg + ": '" + text + "' is not a number");
    return value;
}

// NAME=A:B:STEP (A, A+STEP, ... up to B) or NAME=V1,V2,...
struct Sweep {
    std::string name;
    std::vector<double> values;
};

Sweep parse_sweep(const std::string& arg) {
    const std::size_t eq = arg.find('=');
    Sweep sweep;
    sweep.name = arg.substr(0, eq);
    if (eq == std::string::npos || !valid_parameter_name(sweep.name))
        throw UsageError("--sweep " + arg + ": expected NAME=FROM:TO:STEP or NAME=V1,V2,... (e.g. speed=60:80:10)");
    const std::string values = arg.substr(eq + 1);
    std::vector<std::string> parts;
    // One colon anywhere makes it a range; otherwise it is a list, and a single value is a list of
    // one.
    const char separator = values.find(':') != std::string::npos ? ':' : ',';
    for (std::size_t at = 0;;) {
        const std::size_t next = values.find(separator, at);
        // An empty piece is kept, so that 60,,80 is refused by parameter_value instead of passing
        // as two values.
        parts.push_back(values.substr(at, next - at));
        if (next == std::string::npos) break;
        at = next + 1;
    }
    constexpr std::size_t kMostValues = 1000;
    if (separator == ':') {
        if (parts.size() != 3) throw UsageError("--sweep " + arg + ": a range is FROM:TO:STEP (e.g. speed=60:80:10)");
        const double from = parameter_value(parts[0], "--sweep", arg);
        const double to = parameter_value(parts[1], "--sweep", arg);
        const double step = parameter_value(parts[2], "--sweep", arg);
        if (!(step > 0.0) || to < from) throw UsageError("--sweep " + arg + ": expected FROM <= TO and a STEP above 0");
        // 60:80:10 gives floor(2) + 1 = 3 values, and 60:75:10 gives floor(1.5) + 1 = 2, namely 60
        // and 70. The 1e-9 makes up for rounding: 0.3 / 0.1 comes out just under 3, which would
        // lose the last value.
        const double count = std::floor((to - from) / step + 1e-9) + 1.0;
        // Compared while still a double, since a tiny step can give a count too large for the int
        // used below.
        if (count > double(kMostValues))
            throw UsageError("--sweep " + arg + ": more than " + std::to_string(kMostValues) + " values");
        for (int i = 0; i < static_cast<int>(count); ++i) {
            // 12 significant digits: 0.1 steps give 0.3, not 0.30000000000000004.
            char text[32];
            (void)std::snprintf(text, sizeof text, "%.12g", from + i * step);
            sweep.values.push_back(std::strtod(text, nullptr));
        }
    } else {
        if (parts.size() > kMostValues)
            throw UsageError("--sweep " + arg + ": more than " + std::to_string(kMostValues) + " values");
        for (const std::string& part : parts) sweep.values.push_back(parameter_value(part, "--sweep", arg));
    }
    return sweep;
}

// A car named on the command line: FILE, NAME or LABEL=FILE (the first '='
// after which a plug-in is found; a file whose own name holds '=' is taken whole).
CarEntry named_car(const std::string& arg, const fs::path& dir, const char* argv0) {
    CarEntry car;
    car.file = find_plugin(arg, dir);
    if (!car.file.empty()) {
        check_platform(arg, car.file, argv0);
        return car;
    }
    for (std::size_t eq = arg.find('='); eq != std::string::npos; eq = arg.find('=', eq + 1)) {
        const std::string label = arg.substr(0, eq);
        if (!valid_label(label)) break;
        const fs::path file = find_plugin(arg.substr(eq + 1), dir);
        if (!file.empty()) {
            check_platform(arg.substr(eq + 1), file, argv0);
            car.label = label;
            car.file = file;
            return car;
        }
    }
    const std::size_t eq = arg.find('=');
    // When the text before '=' could be a label, the error and its suggestion are about the part
    // after it; otherwise they are about the whole argument.
    if (eq != std::string::npos && valid_label(arg.substr(0, eq))) no_such_plugin(arg.substr(eq + 1), dir);
    no_such_plugin(arg, dir);
}

// The cars named on the command line, in order; a label given twice is refused.
std::vector<CarEntry> named_cars(const std::vector<std::string>& args, const fs::path& dir, const char* argv0) {
    std::vector<CarEntry> named;
    for (const std::string& arg : args) {
        CarEntry car = named_car(arg, dir, argv0);
        // Only labels the user gave are compared here. Cars without one get theirs later, from
        // unique_label.
        if (!car.label.empty())
            for (const CarEntry& other : named)
                if (other.label == car.label) throw UsageError(arg + ": the label " + car.label + " is given twice");
        named.push_back(std::move(car));
    }
    return named;
}

// The folder's plug-ins that are not among those named.
std::vector<CarEntry> folder_cars(const fs::path& dir, const std::vector<CarEntry>& named) {
    std::vector<CarEntry> folder;
    for (const fs::path& file : plugins_in(dir)) {
        std::error_code ec;
        // Compares the files themselves, not their paths, so a plug-in named by another path or
        // through a link is not raced twice. If the comparison fails, the folder's car stays in.
        const bool given = std::any_of(named.begin(), named.end(),
                                       [&](const CarEntry& c) { return fs::equivalent(c.file, file, ec); });
        if (!given) folder.push_back(CarEntry{file});
    }
    return folder;
}

// --param NAME=VALUE goes to the cars named on the command line (every car
// when none is); LABEL.NAME=VALUE to that car alone.
void give_parameter(const std::string& arg, std::vector<CarEntry>& named, std::vector<CarEntry>& folder) {
    const std::size_t eq = arg.rfind('=');
    const std::string key = arg.substr(0, eq);
    // The last dot separates the name, so a label may hold dots itself: v1.2.speed=60 sets speed
    // on the car labelled v1.2.
    const std::size_t dot = key.rfind('.');
    Parameter p;
    p.name = dot == std::string::npos ? key : key.substr(dot + 1);
    if (eq == std::string::npos || !valid_parameter_name(p.name))
        throw UsageError("--param " + arg + ": expected NAME=VALUE or LABEL.NAME=VALUE (e.g. speed=60)");
    p.value = parameter_value(arg.substr(eq + 1), "--param", arg);
    if (dot == std::string::npos) {
        for (CarEntry& car : named.empty() ? folder : named) car.parameters.push_back(p);
        return;
    }
    const std::string label = key.substr(0, dot);
    std::vector<std::string> labels;
    for (std::vector<CarEntry>* list : {&named, &folder})
        for (CarEntry& car : *list) {
            if (car.label == label) {
                car.parameters.push_back(p);
                return;
            }
            // Collected on the way, so that a label matching no car can be answered with a similar
            // one.
            labels.push_back(car.label);
        }
    throw UsageError("--param " + arg + ": no car is labelled " + label + did_you_mean(label, labels));
}

// --sweep NAME=...: each car once per value, labelled LABEL[NAME=VALUE]
// (LABEL[A=1,NAME=VALUE] for a car already swept).
std::vector<CarEntry> swept(const std::vector<CarEntry>& cars, const std::string& arg) {
    const Sweep sweep = parse_sweep(arg);
    std::vector<CarEntry> variants;
    for (const CarEntry& car : cars)
        for (double value : sweep.values) {
            CarEntry variant = car;
            const std::string setting = sweep.name + "=" + parameter_text(value);
            const std::size_t open = car.label.rfind('[');
            // A '[' at the very start does not count, as no label would stand before it. Sweeping
            // ferrow over speed and then grip gives ferrow[speed=60], then
            // ferrow[speed=60,grip=2].
            const bool is_swept = open != std::string::npos && open > 0 && car.label.back() == ']';
            variant.label = is_swept ? car.label.substr(0, car.label.size() - 1) + "," + setting + "]"
                                     : car.label + "[" + setting + "]";
            variant.parameters.push_back({sweep.name, value});
            variants.push_back(std::move(variant));
        }
    return variants;
}

}  // namespace

fs::path default_plugin_dir(const char* argv0) {
    const fs::path bin = own_program(argv0).parent_path();
    fs::path beside = (bin / ".." / "plugins").lexically_normal();
    std::error_code ec;
    if (fs::is_directory(beside, ec)) return beside;
    const fs::path installed = (bin / KARVONA_INSTALLED_PLUGINS).lexically_normal();
    // When neither folder exists, the one beside the program is returned, so an error about a
    // missing folder names that one.
    return fs::is_directory(installed, ec) ? installed : beside;
}

std::string program_path(const char* argv0) { return own_program(argv0).lexically_normal().string(); }

std::vector<CarEntry> resolve_cars(const CarArguments& request, const char* argv0) {
    std::vector<CarEntry> named = named_cars(request.args, request.plugin_dir, argv0);
    std::vector<CarEntry> folder;
    if (request.add_folder) folder = folder_cars(request.plugin_dir, named);
    // Every car's label as the race shows it, before the sweep's variants.
    std::set<std::string> taken;
    // One set serves both lists, named cars first. Labels have to be settled before the next loop,
    // which finds cars by them.
    for (std::vector<CarEntry>* list : {&named, &folder})
        for (CarEntry& car : *list) car.label = unique_label(car, taken);
    for (const std::string& arg : request.params) give_parameter(arg, named, folder);
    // Several sweeps: every combination of their values.
    for (const std::string& arg : request.sweeps) {
        if (named.empty()) throw UsageError("--sweep " + arg + ": name the plug-in to sweep on the command line");
        // Each sweep works on the result of the one before: one car swept over 3 values and then 2
        // ends as 6 variants. Cars from the folder are not swept.
        named = swept(named, arg);
    }
    std::vector<CarEntry> all = std::move(named);
    all.insert(all.end(), folder.begin(), folder.end());
    return all;
}

}  // namespace karvona::host::cli

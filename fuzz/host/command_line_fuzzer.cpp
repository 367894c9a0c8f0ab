// Fuzz target for the checks of karvona-race's numeric options (--laps,
// --dt, --max-time, --jobs) and of the race they make, and for the function
// that turns names into path components. The first byte picks the check, the
// rest is the text typed. A text a check accepts must convert (the way the
// command line converts it) to a value inside the documented range; a text it
// refuses gets a message that quotes it within bounds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "karvona/host/option_checks.h"
#include "karvona/host/path_component.h"
#include "karvona/host/track.h"

namespace {

using namespace karvona::host;

void require(bool condition) {
    if (!condition) std::abort();
}

// The command line converts a double through strtold, as CLI11 does.
double converted(const std::string& text) { return static_cast<double>(std::strtold(text.c_str(), nullptr)); }

void check_number_option(std::uint8_t which, const std::string& text) {
    std::string message;
    switch (which % 6) {
        case 0: {
            message = check_laps(text);
            if (message.empty()) {
                const long long v = std::strtoll(text.c_str(), nullptr, 10);
                require(v >= 1 && v <= kMaxLaps);
            }
            break;
        }
        case 1: {
            message = check_jobs(text);
            if (message.empty()) {
                const long long v = std::strtoll(text.c_str(), nullptr, 10);
                require(v >= 1 && v <= kMaxJobs);
            }
            break;
        }
        case 2: {
            message = check_dt(text);
            if (message.empty()) {
                const double v = converted(text);
                require(std::isfinite(v) && v >= kMinTimeStep && v <= kMaxTimeStep);
            }
            break;
        }
        case 3: {
            message = check_timeout(text);
            if (message.empty()) {
                const double v = converted(text);
                require(std::isfinite(v) && v >= 0.0 && v <= kMaxRaceTime);
            }
            break;
        }
        case 4: {
            message = check_seed(text);
            if (message.empty()) require(!text.empty() && text.find_first_not_of("0123456789") == std::string::npos);
            break;
        }
        default: {
            message = check_max_time(text);
            if (message.empty()) {
                const double v = converted(text);
                require(std::isfinite(v) && v > 0.0 && v <= kMaxRaceTime);
            }
            break;
        }
    }
    // A refusal quotes at most 100 bytes of the text, with no control character.
    require(message.size() < 600);
    for (char c : message) require(static_cast<unsigned char>(c) >= 0x20);
}

// path_component is undone by reading %XX back, unless the name was too
// long (then it ends in '~' and a hash).
void check_path_component(const std::string& name) {
    const std::string c = path_component(name);
    require(!c.empty() && c.size() <= kMaxPathComponent && c != "." && c != "..");
    require(c.front() != '.' && c.back() != '.');
    for (char ch : c) require(ch != '/' && ch != '\\' && ch != '\0' && static_cast<unsigned char>(ch) >= 0x20);
    if (c.find('~') != std::string::npos) return;
    if (name.empty()) {
        require(c == "%");
        return;
    }
    std::string back;
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (c[i] != '%') {
            back += c[i];
            continue;
        }
        require(i + 2 < c.size());
        back += static_cast<char>(std::stoi(c.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    require(back == name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_number_option(data[0], text);
    check_path_component(text);

    // The race the options make: no accepted combination races zero steps.
    if (size >= 1 + 3 * sizeof(double)) {
        double dt, max_time, per_lap;
        std::memcpy(&dt, data + 1, sizeof dt);
        std::memcpy(&max_time, data + 1 + sizeof dt, sizeof max_time);
        std::memcpy(&per_lap, data + 1 + 2 * sizeof dt, sizeof per_lap);
        if (std::isfinite(dt) && dt >= kMinTimeStep && dt <= kMaxTimeStep && std::isfinite(max_time) &&
            max_time >= 0.0 && max_time <= kMaxRaceTime && std::isfinite(per_lap)) {
            const auto waypoints = static_cast<std::size_t>(std::fabs(std::fmod(per_lap, 20000.0)));
            const int laps = data[0] % 4 == 0 ? 0 : 1 + data[0] % 100 * 10;
            if (check_race(dt, max_time, laps, waypoints, 1).empty()) {
                if (max_time > 0.0) require(std::ceil(max_time / dt - 1e-9) >= 1.0);
                require(static_cast<double>(waypoints) * (laps > 0 ? laps : 1) <= double(kMaxRaceWaypoints));
            }
        }
    }
    return 0;
}

/*
 * Each text check returns an empty string for accepted text, or a message that quotes the text and
 * states the accepted range. These checks parse with std::from_chars up to the last character, so
 * a leading blank, a plus sign or a trailing unit is refused. check_race takes numbers already
 * parsed and tests how they fit together: time step against time limit, and laps against
 * waypoints. Nothing is kept between calls, and a parsed value is not handed back.
 */
#include "karvona/host/option_checks.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "karvona/host/number_text.h"
#include "karvona/host/track.h"

namespace karvona::host {

namespace {

// The whole text as a decimal number, or false.
bool parse_number(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // from_chars also reads "inf" and "nan" as numbers, hence the isfinite test.
    return error == std::errc() && stop == end && std::isfinite(value);
}

bool parse_whole(const std::string& text, long long& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

std::string whole_in(const std::string& text, long long low, long long high, const char* what) {
    long long value = 0;
    // A number too large for long long fails in parse_whole and gets the same message as one
    // outside the range.
    if (parse_whole(text, value) && value >= low && value <= high) return {};
    return quoted_input(text) + ": expected " + what + ", a whole number from " + std::to_string(low) + " to " +
           std::to_string(high);
}

}  // namespace

std::string quoted_input(const std::string& text) {
    constexpr std::size_t kShown = 100;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Quotes and backslashes are escaped too, so the end of the quoted text stays unambiguous.
        // A newline becomes \x0A, and a two-byte UTF-8 character becomes two escapes.
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char escaped[8];
            (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    // The limit counts input bytes, not escaped ones: 101 bytes show the first 100 and then the
    // dots.
    out += text.size() > kShown ? "...\"" : "\"";
    return out;
}

std::string check_laps(const std::string& text) { return whole_in(text, 1, kMaxLaps, "a number of laps"); }

std::string check_jobs(const std::string& text) {
    return whole_in(text, 1, kMaxJobs, "a number of cars driving at once");
}

std::string check_dt(const std::string& text) {
    double v = 0.0;
    if (parse_number(text, v) && v >= kMinTimeStep && v <= kMaxTimeStep) return {};
    return quoted_input(text) + ": expected a time step from " + number_text(kMinTimeStep) + " to " +
           number_text(kMaxTimeStep) + " second";
}

std::string check_max_time(const std::string& text) {
    double v = 0.0;
    if (parse_number(text, v) && v > 0.0 && v <= kMaxRaceTime) return {};
    return quoted_input(text) + ": expected a time limit above 0 and at most " + number_text(kMaxRaceTime) + " seconds";
}

std::string check_timeout(const std::string& text) {
    double v = 0.0;
    if (parse_number(text, v) && v >= 0.0 && v <= kMaxRaceTime) return {};
    return quoted_input(text) + ": expected seconds from 0 (no limit) to " + number_text(kMaxRaceTime);
}

std::string check_seed(const std::string& text) {
    unsigned long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars takes a minus sign for signed types only, so "-1" is refused here instead of
    // wrapping to the largest seed.
    if (error == std::errc() && stop == end && !text.empty()) return {};
    return quoted_input(text) + ": expected a seed, a whole number from 0 to 18446744073709551615";
}

std::string check_race(double dt, double max_time, int laps, std::size_t waypoints_per_lap, int track_laps) {
    // Negating the comparison also refuses NaN, which compares false with everything.
    if (!(dt > 0.0) || !std::isfinite(dt)) return "the time step must be above 0";
    if (max_time > 0.0 && max_time < dt)
        return "the time limit of " + number_text(max_time) + " s is shorter than one time step (" + number_text(dt) +
               " s): the race would have no step";
    // The step count must fit a 32-bit long (a step of 1e-300 s would overflow it).
    if (max_time > 0.0 && !(max_time / dt <= kMaxRaceSteps))
        return "the race would have more than " + std::to_string(static_cast<long long>(kMaxRaceSteps)) + " steps";
    // A positive laps overrides the track's own count; with neither positive, the waypoint limit
    // is not tested.
    const long long race_laps = laps > 0 ? laps : track_laps;
    // The product is formed in double, where large counts cannot overflow.
    if (race_laps > 0 && static_cast<double>(waypoints_per_lap) * static_cast<double>(race_laps) >
                             static_cast<double>(kMaxRaceWaypoints))
        return std::to_string(race_laps) + " laps of " + std::to_string(waypoints_per_lap) +
               " waypoints: a race may have at most " + std::to_string(kMaxRaceWaypoints) + " waypoints";
    return {};
}

}  // namespace karvona::host

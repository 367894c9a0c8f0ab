// The small formatters the host's messages and reports share: numbers as
// text, a count with its noun, and a number that may be missing (NaN) as
// JSON. Here, below every room that writes text, so that the input checks'
// messages and the reports say a number alike.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace karvona::host {

// printf's %.Nf.
inline std::string fixed(double v, int decimals) {
    char text[64];
    (void)std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// printf's %g: six significant digits, "0.0001", "86400", "1e+06".
inline std::string number_text(double v) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// A time over the best, "1.058"; "-" for none (NaN).
inline std::string ratio_text(double ratio) { return std::isnan(ratio) ? "-" : fixed(ratio, 3); }

// A time over the best in a sentence, "x1.06".
inline std::string factor_text(double ratio) { return "x" + fixed(ratio, 2); }

// "1 lap", "3 laps".
template <typename Count>
std::string plural(Count n, const char* word) {
    static_assert(std::is_integral_v<Count>, "a count");
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The number, or null for none (NaN).
inline nlohmann::ordered_json number_or_null(double v) {
    return std::isnan(v) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v);
}

}  // namespace karvona::host

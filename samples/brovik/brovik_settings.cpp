// brovik's settings: read once when the controller is created. A value read
// equal to its default is written back, so that a fresh installation leaves a
// complete, editable set of entries; a stored value that differs from its
// default is never rewritten.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "brovik_controller.h"
#include "karvona/platform/settings_store.h"

namespace brovik {

namespace {

using karvona::platform::SettingsStore;

constexpr const char* kOrganisation = "Tindrel";
constexpr const char* kProfile = "brovik";

// The store keeps unsigned 32-bit values; int fields take the bit pattern as signed.
int asSigned(std::uint32_t stored) {
    return stored <= 0x7FFFFFFFu ? static_cast<int>(stored)
                                 : static_cast<int>(static_cast<std::int64_t>(stored) - 0x100000000LL);
}

// Stored value x 0.01, the product rounded to single precision.
float scaled(std::uint32_t stored) { return static_cast<float>(stored) * 0.01f; }

double real(std::uint32_t stored) { return static_cast<double>(stored); }

bool nonZero(std::uint32_t stored) { return stored != 0; }
bool notMinusTen(std::uint32_t stored) { return asSigned(stored) != -10; }  // LnDangerMax + 10 divides

// Read integer rule. A value that would make a divisor of the driving law
// zero counts as unreadable: the default applies (and is written back).
std::uint32_t readInteger(SettingsStore& store, const char* section, const char* key, std::uint32_t fallback,
                          bool (*usable)(std::uint32_t) = nullptr) {
    std::uint32_t value = store.read_integer(section, key, fallback);
    if (usable != nullptr && !usable(value)) value = fallback;
    if (value == fallback) store.write_integer(section, key, fallback);
    return value;
}

// Read text rule. Without a default an empty value is deleted; with one, a
// text byte-for-byte equal to it is written back.
std::string readText(SettingsStore& store, const char* section, const char* key, const char* fallback) {
    std::string text = store.read_text(section, key, fallback);
    if (fallback == nullptr) {
        if (text.empty()) store.delete_value(section, key);
    } else if (text == fallback) {
        store.write_text(section, key, fallback);
    }
    return text;
}

// A decimal number with "." as separator, whatever the host's locale: leading
// blanks, optional sign, digits, fraction, optional exponent; parsing stops at
// the first character that does not fit, and text without a leading number is 0.
float parseBalance(const std::string& text) {
    const char* at = text.c_str();
    const char* const end = at + text.size();
    while (at < end && std::isspace(static_cast<unsigned char>(*at))) ++at;
    bool negative = false;
    if (at < end && (*at == '+' || *at == '-')) negative = *at++ == '-';
    const bool digit = at < end && std::isdigit(static_cast<unsigned char>(*at));
    const bool pointDigit = at + 1 < end && *at == '.' && std::isdigit(static_cast<unsigned char>(at[1]));
    if (!digit && !pointDigit) return 0.0f;  // also keeps out "inf", "nan" and hexadecimal

    double value = 0;
    const std::from_chars_result parsed = std::from_chars(at, end, value, std::chars_format::general);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Too small (a negative exponent) or too large for a double.
        const char* exponent = std::find_if(at, parsed.ptr, [](char c) { return c == 'e' || c == 'E'; });
        value = exponent + 1 < parsed.ptr && exponent[1] == '-' ? 0.0 : std::numeric_limits<double>::infinity();
    }
    if (negative) value = -value;
    if (std::fabs(value) > FLT_MAX) return value > 0 ? HUGE_VALF : -HUGE_VALF;  // rounds beyond float's range
    return static_cast<float>(value);
}

}  // namespace

void Settings::load() {
    SettingsStore store(kOrganisation, kProfile);

    LogLevel = asSigned(readInteger(store, "Log", "LogLevel", 0));
    if (LogLevel > 0) Report = readText(store, "Log", "Report", nullptr);
    if (LogLevel > 1) Traces = readText(store, "Log", "Traces", nullptr);

    Torque = parseBalance(readText(store, "Balance", "Torque", "0.3334"));
    Brakes = parseBalance(readText(store, "Balance", "Brakes", "0.5"));

    AzDivide = asSigned(readInteger(store, "Volant", "AzDivide", 40, nonZero));
    AzDistAnt = asSigned(readInteger(store, "Volant", "AzDistAnt", 20, nonZero));
    AzAntDiv = asSigned(readInteger(store, "Volant", "AzAntDiv", 4, nonZero));
    HuSpdMax = asSigned(readInteger(store, "Volant", "HuSpdMax", 10));
    AzStep1 = asSigned(readInteger(store, "Volant", "AzStep1", 30));
    AzS1Sp = asSigned(readInteger(store, "Volant", "AzS1Sp", 15));
    AzS1MoLw = scaled(readInteger(store, "Volant", "AzS1MoLw", 5));
    AzS1MoHg = scaled(readInteger(store, "Volant", "AzS1MoHg", 25));
    AzStep2 = asSigned(readInteger(store, "Volant", "AzStep2", 15));
    AzS2Sp = asSigned(readInteger(store, "Volant", "AzS2Sp", 20));
    AzS2MoLw = scaled(readInteger(store, "Volant", "AzS2MoLw", 5));
    AzS2MoHg = scaled(readInteger(store, "Volant", "AzS2MoHg", 50));

    AzMax = asSigned(readInteger(store, "Slow", "AzMax", 15));
    DgAzMax = real(readInteger(store, "Slow", "DgAzMax", 60, nonZero));
    DgLnMin = real(readInteger(store, "Slow", "DgLnMin", 25, nonZero));
    DgLnMax = real(readInteger(store, "Slow", "DgLnMax", 50));
    DgSpMin = real(readInteger(store, "Slow", "DgSpMin", 15));
    DgSpMax = real(readInteger(store, "Slow", "DgSpMax", 35));
    LnDangerMax = asSigned(readInteger(store, "Slow", "LnDangerMax", 10, notMinusTen));

    store.save();  // a failed write-back is ignored: the values read stay in force
}

}  // namespace brovik

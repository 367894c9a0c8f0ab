#include "karvona/host/telemetry_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace karvona::host {

namespace {

constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6};
constexpr std::uint64_t kWholePowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes `digits` digits of v, zero-padded, ending at `end`; returns the start.
char* digits_before(char* end, std::uint64_t v, int digits) {
    for (; digits >= 2; digits -= 2, v /= 100) {
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * (v % 100), 2);
    }
    if (digits == 1) *--end = static_cast<char>('0' + v % 10);
    return end;
}

char* whole_number(char* out, std::uint64_t v) {
    char text[20];
    char* start = text + sizeof text;
    for (; v >= 10; v /= 100) {
        start -= 2;
        std::memcpy(start, kDigitPairs + 2 * (v % 100), 2);
    }
    if (v > 0 || start == text + sizeof text) *--start = static_cast<char>('0' + v);
    const auto n = static_cast<std::size_t>(text + sizeof text - start);
    std::memcpy(out, start, n);
    return out + n;
}

// One number as printf("%.<precision>f") prints it: the exact value of the
// double rounded to `precision` decimals, ties to even, a minus sign
// whenever the sign bit is set. Scaled by 10^precision it is rounded to the
// nearest whole number directly, unless the product lies so near a tie
// between two that its rounding error could decide; those, the very large
// and the non-finite take std::to_chars (the same digits) or printf.
char* fixed(char* out, double value, int precision) {
    const double scaled = std::fabs(value) * kPowersOfTen[precision];
    if (scaled < 1e15) {
        const auto whole = static_cast<std::uint64_t>(scaled + 0.5);
        const double off = scaled - static_cast<double>(whole);  // exact: the two are close
        if (0.5 - std::fabs(off) > scaled * 0x1p-50 + 0x1p-60) {
            if (std::signbit(value)) *out++ = '-';
            const std::uint64_t unit = kWholePowersOfTen[precision];
            out = whole_number(out, whole / unit);
            *out = '.';
            out += 1 + precision;
            digits_before(out, whole % unit, precision);
            return out;
        }
    }
    if (!std::isfinite(value)) return out + std::snprintf(out, 16, "%.*f", precision, value);
    return std::to_chars(out, out + 400, value, std::chars_format::fixed, precision).ptr;
}

char* whole(char* out, int value) { return std::to_chars(out, out + 16, value).ptr; }

}  // namespace

const char* telemetry_header() {
    return "t,x,y,heading,speed,torque,steer,brakes,blocked,waypoint,wall_contact,slip,distance\n";
}

// The row format, columns in the order of header(): t with 6 decimals;
// heading, slip and distance with 3; the other numbers with 4; flags as 0 or 1.
char* format_telemetry_row(char* out, const TelemetryRow& r) {
    out = fixed(out, r.t, 6);
    *out++ = ',';
    out = fixed(out, r.x, 4);
    *out++ = ',';
    out = fixed(out, r.y, 4);
    *out++ = ',';
    out = fixed(out, r.heading, 3);
    *out++ = ',';
    out = fixed(out, r.speed, 4);
    *out++ = ',';
    out = fixed(out, r.torque, 4);
    *out++ = ',';
    out = fixed(out, r.steer, 4);
    *out++ = ',';
    out = fixed(out, r.brakes, 4);
    *out++ = ',';
    out = whole(out, r.blocked);
    *out++ = ',';
    out = whole(out, r.waypoint);
    *out++ = ',';
    *out++ = r.wall_contact ? '1' : '0';
    *out++ = ',';
    out = fixed(out, r.slip, 3);
    *out++ = ',';
    out = fixed(out, r.distance, 3);
    *out++ = '\n';
    return out;
}


std::string telemetry_row_text(const TelemetryRow& row) {
    char text[kMaxTelemetryRow];
    return std::string(text, format_telemetry_row(text, row));
}

}  // namespace karvona::host

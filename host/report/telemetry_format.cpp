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

// Decimal digits of v (at least one).
int digit_count(std::uint64_t v) {
    int n = 1;
    for (; v >= 100; v /= 100) n += 2;
    return v >= 10 ? n + 1 : n;
}

// One number as printf("%.<Precision>f") prints it: the exact value of the
// double rounded to Precision decimals, ties to even, a minus sign whenever
// the sign bit is set. Scaled by 10^Precision it is rounded to the nearest
// whole number directly, unless the product lies so near a tie between two
// that its rounding error could decide; those, the very large and the
// non-finite take std::to_chars (the same digits) or printf. (Precision is a
// constant so that the divisions by its power of ten are multiplications.)
template <int Precision>
char* fixed(char* out, double value) {
    static_assert(Precision >= 1 && Precision <= 6, "decimals");
    const double scaled = std::fabs(value) * kPowersOfTen[Precision];
    if (scaled < 1e15) {
        auto whole = static_cast<std::uint64_t>(scaled);
        const double fraction = scaled - static_cast<double>(whole);  // exact below 2^52
        if (fraction >= 0.5) ++whole;
        if (std::fabs(fraction - 0.5) > scaled * 0x1p-50 + 0x1p-60) {
            if (std::signbit(value)) *out++ = '-';
            constexpr std::uint64_t unit = kWholePowersOfTen[Precision];
            const std::uint64_t integral = whole / unit;
            const int n = digit_count(integral);
            digits_before(out + n, integral, n);
            out[n] = '.';
            out += n + 1 + Precision;
            digits_before(out, whole % unit, Precision);
            return out;
        }
    }
    if (!std::isfinite(value)) return out + std::snprintf(out, 16, "%.*f", Precision, value);
    return std::to_chars(out, out + 400, value, std::chars_format::fixed, Precision).ptr;
}

char* whole(char* out, int value) { return std::to_chars(out, out + 16, value).ptr; }

}  // namespace

const char* telemetry_header() {
    return "t,x,y,heading,speed,torque,steer,brakes,blocked,waypoint,wall_contact,slip,distance,impact\n";
}

// The row format, columns in the order of header(): t with 6 decimals;
// heading, slip, distance and impact with 3; the other numbers with 4; flags as 0 or 1.
char* format_telemetry_row(char* out, const TelemetryRow& r) {
    out = fixed<6>(out, r.t);
    *out++ = ',';
    out = fixed<4>(out, r.x);
    *out++ = ',';
    out = fixed<4>(out, r.y);
    *out++ = ',';
    out = fixed<3>(out, r.heading);
    *out++ = ',';
    out = fixed<4>(out, r.speed);
    *out++ = ',';
    out = fixed<4>(out, r.torque);
    *out++ = ',';
    out = fixed<4>(out, r.steer);
    *out++ = ',';
    out = fixed<4>(out, r.brakes);
    *out++ = ',';
    out = whole(out, r.blocked);
    *out++ = ',';
    out = whole(out, r.waypoint);
    *out++ = ',';
    *out++ = r.wall_contact ? '1' : '0';
    *out++ = ',';
    out = fixed<3>(out, r.slip);
    *out++ = ',';
    out = fixed<3>(out, r.distance);
    *out++ = ',';
    out = fixed<3>(out, r.impact);
    *out++ = '\n';
    return out;
}

char* append_debug_fields(char* end, const float* values, int count) {
    char* out = end - 1;  // over the line end
    for (int i = 0; i < count; ++i) {
        *out++ = ',';
        if (std::isnan(values[i])) continue;
        // Six decimals, without the zeros that end them (nor the point then).
        char* start = out;
        out = fixed<6>(out, values[i]);
        if (std::memchr(start, '.', static_cast<std::size_t>(out - start)) == nullptr) continue;
        while (out[-1] == '0') --out;
        if (out[-1] == '.') --out;
    }
    *out++ = '\n';
    return out;
}

std::string telemetry_header_with(const char (*names)[32], int count) {
    std::string header = telemetry_header();
    header.pop_back();
    for (int i = 0; i < count; ++i) header.append(",").append(names[i], strnlen(names[i], 32));
    return header + "\n";
}

std::string telemetry_row_text(const TelemetryRow& row) {
    char text[kMaxTelemetryRow];
    return std::string(text, format_telemetry_row(text, row));
}

}  // namespace karvona::host

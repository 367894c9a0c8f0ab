// format_text against the C library's vsnprintf: the same text and the same
// return value for every value of a large table (random bit patterns of
// floats and doubles, exact rounding ties, negatives that round to zero,
// huge values, infinities and NaNs), in every format shape the controllers
// print, in shapes that go to vsnprintf, and in every room down to none.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "karvona/samples/text_format.h"
#include "karvona_test.h"

namespace {

using karvona::samples::format_text;

struct Result {
    int length;
    std::string text;
};

Result ours(std::size_t room, const char* format, ...) {
    std::vector<char> out(room + 1, '#');
    va_list args;
    va_start(args, format);
    const int length = format_text(room > 0 ? out.data() : nullptr, room, format, args);
    va_end(args);
    return {length, room > 0 ? std::string(out.data()) : std::string()};
}

Result libc(std::size_t room, const char* format, ...) {
    std::vector<char> out(room + 1, '#');
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(room > 0 ? out.data() : nullptr, room, format, args);
    va_end(args);
    return {length, room > 0 ? std::string(out.data()) : std::string()};
}

#define EXPECT_SAME(room, format, ...)                              \
    do {                                                            \
        const Result a = ours(room, format, __VA_ARGS__);           \
        const Result b = libc(room, format, __VA_ARGS__);           \
        ASSERT_EQ(a.text, b.text) << (format);                      \
        ASSERT_EQ(a.length, b.length) << (format) << " " << a.text; \
    } while (false)

// Every %f shape the controllers print, and a few more widths.
const char* const kFloatFormats[] = {"%f", "%8f", "%.5f", "%.3f", "%.2f", "%.0f", "%12.3f", "%.f", "%3.1f", "%.10f"};

std::vector<double> value_table() {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.5,
                                  1.5,
                                  2.5,
                                  -0.5,
                                  -1.5,
                                  -2.5,
                                  0.125,
                                  0.375,
                                  -0.125,
                                  0.0625,
                                  1e-7,
                                  5e-7,
                                  -5e-7,
                                  4.9999995e-7,
                                  -0.0004,
                                  -0.004999,
                                  -0.0049999999,
                                  -0.00000049,
                                  0.0000005,
                                  0.000005,
                                  0.00005,
                                  0.0005,
                                  0.005,
                                  0.015,
                                  0.025,
                                  0.045,
                                  1.0005,
                                  2.675,
                                  9999999.0,
                                  11832.16,
                                  3e9,
                                  -3e9,
                                  1e15,
                                  1e16,
                                  1e17,
                                  1e22,
                                  1e23,
                                  1e300,
                                  -1e300,
                                  4503599627370496.5,
                                  9007199254740993.0,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  DBL_MIN,
                                  -DBL_MIN,
                                  DBL_TRUE_MIN,
                                  FLT_MAX,
                                  -FLT_MAX,
                                  FLT_MIN,
                                  FLT_TRUE_MIN,
                                  0.1,
                                  0.2,
                                  0.3,
                                  0.7,
                                  1.3,
                                  179.999985,
                                  -179.999985,
                                  333.434967,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 rng(20261224);
    for (int i = 0; i < 30000; ++i) {
        // Any float bit pattern (the controllers print floats promoted to double).
        const auto bits = static_cast<std::uint32_t>(rng());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        values.push_back(f);
        // Doubles of every magnitude the traces meet, both signs.
        const double d = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 90));
        values.push_back(rng() & 1 ? -d : d);
        // Exact binary fractions: halfway cases of every printed precision.
        const double tie = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) /
                           static_cast<double>(1u << (rng() % 12));
        values.push_back(tie);
        // Values that round to zero, on either side.
        values.push_back((static_cast<double>(rng() % 1000) - 500) * 1e-9);
    }
    return values;
}

TEST(TextFormat, FixedFormatsGivePrintfsText) {
    for (double v : value_table()) {
        for (const char* format : kFloatFormats) EXPECT_SAME(64, format, v);
        // A trace piece: several numbers and text in one format.
        EXPECT_SAME(400, " - x:%8f  y:%8f\t%.5f\t%d\t%s\n", v, -v, v * 3, 7, "Danger");
    }
}

TEST(TextFormat, IntegersAndTexts) {
    const int ints[] = {0, 1, -1, 9, 10, -10, 12345, -99999, INT_MAX, INT_MIN};
    for (int i : ints) {
        EXPECT_SAME(64, "%d", i);
        EXPECT_SAME(64, "track: %d\n", i);
        EXPECT_SAME(64, "%5d|%12d", i, i);
    }
    const char* texts[] = {"", "DemiTour", "HugeAngle", "a longer text than the width"};
    for (const char* t : texts) {
        EXPECT_SAME(64, "%s", t);
        EXPECT_SAME(64, "[%10s]", t);
    }
    EXPECT_SAME(64, "100%% sure, %d%%", 5);
}

// Flags, length modifiers and other conversions are the C library's own.
TEST(TextFormat, OtherConversionsGoToTheCLibrary) {
    EXPECT_SAME(128, "%.3f then %-8d| %+.2f %e %g %x", 1.25, 42, 3.5, 12345.678, 0.0001, 255u);
    EXPECT_SAME(128, "%08.3f|%-10f|% f|%#.0f", -1.5, 2.25, 3.0, 4.0);
    EXPECT_SAME(128, "%ld %lld %5.2s %c %lf", 123456789L, -5LL, "abcdef", 'z', 0.1);
    EXPECT_SAME(128, "%*d|%.*f", 6, 12, 3, 2.0005);
    EXPECT_SAME(128, "%.5d|%.70f", 42, 1.0 / 3);  // a precision kept for the C library
}

// The room the caller gives: the first room - 1 characters and a terminator,
// and the length of the whole text, as vsnprintf does.
TEST(TextFormat, TruncatesLikeVsnprintfAtEveryRoom) {
    const char* format = "%d\t%.5f\t%8f\t%s\t%.2f\n";
    const Result whole = libc(256, format, -12, 3.14159265, -0.0000004, "MediumAngle", 1e6);
    for (std::size_t room = 0; room <= whole.text.size() + 2; ++room) {
        SCOPED_TRACE(room);
        EXPECT_SAME(room, format, -12, 3.14159265, -0.0000004, "MediumAngle", 1e6);
        // The same with the rest of the format left to the C library.
        EXPECT_SAME(room, "%d\t%.5f\t%-8f\t%s\t%.2f\n", -12, 3.14159265, -0.0000004, "MediumAngle", 1e6);
    }
}

TEST(TextFormat, PrintWritesPrintfsTextToStandardOutput) {
    std::string expected_text;
    char line[2048];
    karvona::test::StdoutCapture capture;
    for (double v : {0.0, -0.0, 2.5, -1e-9, 1e300, 333.434967}) {
        karvona::samples::print(" - x:%8f  y:%8f  s:%8f  t:%8f\n", v, v, v, v);
        std::snprintf(line, sizeof line, " - x:%8f  y:%8f  s:%8f  t:%8f\n", v, v, v, v);
        expected_text += line;
    }
    // Longer than print's own line buffer: written all the same.
    karvona::samples::print("%.3f %.3f\n", 1e300, -1e300);
    std::snprintf(line, sizeof line, "%.3f %.3f\n", 1e300, -1e300);
    expected_text += line;
    std::fflush(stdout);
    EXPECT_EQ(capture.finish(), expected_text);
}

}  // namespace

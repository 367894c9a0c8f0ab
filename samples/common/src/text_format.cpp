#if defined(__MINGW32__) && !defined(__USE_MINGW_ANSI_STDIO)
// C99 vsnprintf (length of the whole text, terminator always written) and
// the same %f rounding as elsewhere.
#define __USE_MINGW_ANSI_STDIO 1
#endif

#include "karvona/samples/text_format.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

namespace karvona::samples {

namespace {

// Precisions above this go to vsnprintf (no controller prints them).
constexpr int kMaxPrecision = 60;
// Longest %f text: sign, 309 integer digits, the point and kMaxPrecision decimals.
constexpr std::size_t kNumberRoom = 1 + 309 + 1 + kMaxPrecision + 1;

// Text written so far: as much as fits into the caller's room (leaving one
// place for the terminator) and the length of the whole.
class Output {
public:
    Output(char* out, std::size_t room) : out_(out), room_(room) {}

    void put(const char* text, std::size_t length) {
        if (written_ + 1 < room_) {
            std::size_t piece = room_ - 1 - written_;
            if (piece > length) piece = length;
            std::memcpy(out_ + written_, text, piece);
            written_ += piece;
        }
        total_ += length;
    }
    void pad(std::size_t length, std::size_t width) {
        static constexpr char kSpaces[] = "                                ";
        for (std::size_t n = length; n < width;) {
            const std::size_t piece = width - n < sizeof kSpaces - 1 ? width - n : sizeof kSpaces - 1;
            put(kSpaces, piece);
            n += piece;
        }
    }
    // Right-aligned in `width`, as printf pads without flags.
    void field(const char* text, std::size_t length, std::size_t width) {
        pad(length, width);
        put(text, length);
    }

    // The rest of the format, from a conversion this file does not handle.
    int rest_by_vsnprintf(const char* format, std::va_list args) {
        const bool all_fits = written_ == total_;
        char* end = out_ + written_;
        const std::size_t room = room_ > written_ ? room_ - written_ : 0;
        const int more = all_fits ? std::vsnprintf(room > 0 ? end : nullptr, room, format, args)
                                  : std::vsnprintf(nullptr, 0, format, args);
        if (more < 0) return more;
        total_ += static_cast<std::size_t>(more);
        written_ = all_fits ? written_ + (static_cast<std::size_t>(more) < room ? static_cast<std::size_t>(more)
                                                                                : (room > 0 ? room - 1 : 0))
                            : written_;
        return finish();
    }

    int finish() {
        if (room_ > 0) out_[written_] = '\0';
        return total_ > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(total_);
    }

private:
    char* out_;
    std::size_t room_;
    std::size_t written_ = 0;
    std::size_t total_ = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the decimal number at `p` (digits only), moving `p` past it.
int read_number(const char*& p) {
    int n = 0;
    while (is_digit(*p)) {
        if (n < 100000) n = n * 10 + (*p - '0');
        ++p;
    }
    return n;
}

}  // namespace

int format_text(char* out, std::size_t room, const char* format, std::va_list args) {
    Output text(out, room);
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            const char* run = p;
            while (*p != '\0' && *p != '%') ++p;
            text.put(run, static_cast<std::size_t>(p - run));
            continue;
        }
        const char* conversion = p++;
        if (*p == '%') {
            text.put("%", 1);
            ++p;
            continue;
        }
        // Width (no flags: a leading 0 is the zero-padding flag) and precision.
        int width = 0;
        if (is_digit(*p) && *p != '0') width = read_number(p);
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = read_number(p);
        }
        char number[kNumberRoom];
        if (*p == 'f' && precision <= kMaxPrecision) {
            const double value = va_arg(args, double);
            const auto r = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed,
                                         precision < 0 ? 6 : precision);
            text.field(number, static_cast<std::size_t>(r.ptr - number), static_cast<std::size_t>(width));
        } else if (*p == 'd' && precision < 0) {
            const int value = va_arg(args, int);
            const auto r = std::to_chars(number, number + sizeof number, value);
            text.field(number, static_cast<std::size_t>(r.ptr - number), static_cast<std::size_t>(width));
        } else if (*p == 's' && precision < 0) {
            const char* value = va_arg(args, const char*);
            if (value == nullptr) value = "(null)";
            text.field(value, std::strlen(value), static_cast<std::size_t>(width));
        } else {
            return text.rest_by_vsnprintf(conversion, args);
        }
        ++p;
    }
    return text.finish();
}

void print(const char* format, ...) {
    char line[512];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = format_text(line, sizeof line, format, args);
    // A failed write is ignored, as the controllers ignore printf's result.
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof line)
        (void)std::fwrite(line, 1, static_cast<std::size_t>(length), stdout);
    else (void)std::vprintf(format, again);  // longer than the line buffer (or unprintable): as printf does it
    va_end(again);
    va_end(args);
}

}  // namespace karvona::samples

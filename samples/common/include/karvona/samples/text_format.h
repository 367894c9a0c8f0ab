// printf-style formatting for the controllers' traces and console lines,
// exact and fast for the conversions they print.
//
// The conversions %d, %s, %f, %.Nf and their widths (%8f) are written with
// std::to_chars, which gives exactly printf's text (the shortest exact
// decimal expansion rounded to the precision, ties to even, "-0.000" for a
// negative value that rounds to zero, "inf", "nan"), several times faster than
// the C library. Anything else in a format (flags, length modifiers, other
// conversions) hands the rest of the format to vsnprintf, so every format
// prints what printf prints.
#pragma once

#include <cstdarg>
#include <cstddef>

#if defined(__GNUC__)
#define KARVONA_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#define KARVONA_PRINTF_FORMAT(format_index, first_arg)
#endif

namespace karvona::samples {

// vsnprintf: writes at most room - 1 characters and a terminator (when room
// > 0) and returns the length of the whole text, or a negative value on an
// encoding error.
int format_text(char* out, std::size_t room, const char* format, std::va_list args);

// printf to standard output through the same stream (buffering and flushing
// are the caller's, as with printf).
KARVONA_PRINTF_FORMAT(1, 2) void print(const char* format, ...);

}  // namespace karvona::samples

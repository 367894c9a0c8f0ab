// The text of the telemetry files: the header and one row per Progress call
// (TelemetryRow), the one place their format is written down.
//
// Numbers get the digits printf's "%.Nf" gives them, produced without printf:
// telemetry is written on every step of every car.
#pragma once

#include <cstddef>
#include <string>

#include "karvona/host/race.h"

namespace karvona::host {

// The header line, with its line end.
const char* telemetry_header();

// Room one row may need: numbers of up to 309 digits before the point, and
// the debug channel's values after them.
constexpr std::size_t kMaxTelemetryRow = 8192;

// Writes one row, with its line end, at `out` (room for kMaxTelemetryRow
// characters); returns the end of what it wrote.
char* format_telemetry_row(char* out, const TelemetryRow& row);

// Appends the debug channel's values of a row before its line end (`end`
// points just past the row's '\n'): ",<value>" each, with six decimals less
// the zeros that end them ("2.5", "-0.000125", "3"), nothing between the
// commas for a NaN (no value at that step). Returns the new end.
char* append_debug_fields(char* end, const float* values, int count);

// The header line with the debug channel's columns (names) after the
// standard ones.
std::string telemetry_header_with(const char (*names)[32], int count);

// The same row as a string.
std::string telemetry_row_text(const TelemetryRow& row);

}  // namespace karvona::host

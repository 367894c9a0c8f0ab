// A car's telemetry file, written by the host from its own drive of the car
// (redrive.h) and what the car's debug channel showed at each step: whole
// or not at all (karvona/host/output_file.h), so that the car's process
// cannot write it and a run ended half-way leaves no half file. Past the
// log limit the file is cut, with a note.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "karvona/host/output_file.h"
#include "karvona/host/race.h"

namespace karvona::host::detail {

class TelemetryRows {
public:
    // Throws std::runtime_error naming the file when it cannot be created.
    TelemetryRows(const std::filesystem::path& file, std::uint64_t log_limit);

    // The debug channel's columns after the standard ones; before the first row.
    void name_debug_columns(const std::vector<std::string>& names);
    // Appends one row (karvona/host/telemetry_format.h), with the debug
    // channel's values when it has columns.
    void row(const TelemetryRow& row, const DebugRow* debug = nullptr);
    // Puts the file in place; throws std::runtime_error naming it when it cannot.
    void finish();

private:
    void append(const char* text, std::size_t size);
    void start();

    OutputFileStream file_;
    std::uint64_t log_limit_;
    std::uint64_t written_ = 0;  // bytes so far, also those past the limit
    std::string header_;
    bool started_ = false;  // the header is written
    int debug_columns_ = 0;
};

// The line that ends a file cut at the log limit.
std::string cut_note(std::uint64_t log_limit);

// Host side: appends the note to a log file that reached the limit.
void note_cut_log(const std::filesystem::path& file, std::uint64_t log_limit);

}  // namespace karvona::host::detail

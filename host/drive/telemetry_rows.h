// Telemetry rows of one car, kept in the car's shared DriveBlock until a
// whole buffer is full. The child writes full buffers to the file; the host
// writes the rest after the child has ended, however it ended, so the file
// always holds every completed step.
#pragma once

#include <cstdint>
#include <filesystem>

#include "drive_record.h"
#include "karvona/host/race.h"

namespace karvona::host::detail {

class TelemetryRows {
public:
    TelemetryRows() = default;
    ~TelemetryRows() { close(); }
    TelemetryRows(const TelemetryRows&) = delete;
    TelemetryRows& operator=(const TelemetryRows&) = delete;

    // Creates (truncates) the file and puts the header row in the buffer.
    // False when the file cannot be created (errno tells why).
    bool open(const std::filesystem::path& file, DriveBlock& block);
    bool is_open() const { return fd_ >= 0; }
    // Puts the debug channel's columns into the header; before the first row.
    void name_debug_columns(const DriveRecord::Debug& names);
    // Appends one row (karvona/host/telemetry_format.h), with the debug
    // channel's values when it has columns.
    void row(const TelemetryRow& row, const DebugRow* debug = nullptr);
    // Closes the file; the rows still in the buffer are the host's to write.
    void close();

private:
    void flush();
    void append(const char* text, std::size_t size);

    int fd_ = -1;
    DriveRecord* rec_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    int debug_columns_ = 0;
};

// Host side: writes the rows still in the buffer to `file`, where they
// belong; past `log_limit` (0: none) the file is cut, with a note.
void finish_telemetry(const std::filesystem::path& file, DriveBlock& block, std::uint64_t log_limit);

// The line that ends a file cut at the log limit.
std::string cut_note(std::uint64_t log_limit);

// Host side: appends the note to a log file that reached the limit.
void note_cut_log(const std::filesystem::path& file, std::uint64_t log_limit);

}  // namespace karvona::host::detail

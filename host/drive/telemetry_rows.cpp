/*
 * Builds a car's telemetry text under a byte limit. The header waits in memory until the first row
 * or finish(), so debug columns can still join it; header and rows then go through append(), whose
 * running count tells finish() whether to add the cut note before it commits. note_cut_log() does
 * the same for a log already on disk, going by its size.
 */
#include "telemetry_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "karvona/host/telemetry_format.h"

namespace karvona::host::detail {

TelemetryRows::TelemetryRows(const std::filesystem::path& file, std::uint64_t log_limit)
    : file_(file, false), log_limit_(log_limit), header_(telemetry_header()) {}

void TelemetryRows::name_debug_columns(const std::vector<std::string>& names) {
    if (names.empty() || started_) return;
    debug_columns_ = static_cast<int>(std::min<std::size_t>(names.size(), DebugRow::kValues));
    // Drops the header's closing newline so that the debug names extend the same line.
    header_.pop_back();
    for (int i = 0; i < debug_columns_; ++i) header_.append(",").append(names[static_cast<std::size_t>(i)]);
    header_ += "\n";
}

void TelemetryRows::start() {
    if (started_) return;
    started_ = true;
    append(header_.data(), header_.size());
}

void TelemetryRows::row(const TelemetryRow& row, const DebugRow* debug) {
    start();
    char text[kMaxTelemetryRow];
    char* end = format_telemetry_row(text, row);
    if (debug != nullptr && debug_columns_ > 0) end = append_debug_fields(end, debug->values, debug_columns_);
    append(text, static_cast<std::size_t>(end - text));
}

// What fits under the log limit is written; the rest only counted.
void TelemetryRows::append(const char* text, std::size_t size) {
    std::uint64_t keep = size;
    // A limit of 0 means none. With limit 100 and 90 written, a 30-byte row keeps 10 and the count
    // becomes 120; testing written_ first keeps the unsigned subtraction from wrapping.
    if (log_limit_ > 0) keep = written_ >= log_limit_ ? 0 : std::min<std::uint64_t>(size, log_limit_ - written_);
    if (keep > 0) file_.stream().write(text, static_cast<std::streamsize>(keep));
    written_ += size;
}

void TelemetryRows::finish() {
    // A drive without rows still gets its header.
    start();
    if (log_limit_ > 0 && written_ > log_limit_) file_.stream() << cut_note(log_limit_);
    file_.commit();
}

std::string cut_note(std::uint64_t log_limit) {
    return "\n[karvona-race: cut here at the log limit of " + std::to_string(log_limit) + " bytes]\n";
}

void note_cut_log(const std::filesystem::path& file, std::uint64_t log_limit) {
    if (log_limit == 0) return;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    // A size equal to the limit counts as cut here, unlike in finish(), as size alone cannot show
    // whether more was dropped.
    if (ec || size < log_limit) return;
    if (std::FILE* out = std::fopen(file.string().c_str(), "ab")) {
        (void)std::fputs(cut_note(log_limit).c_str(), out);
        (void)std::fclose(out);
    }
}

}  // namespace karvona::host::detail

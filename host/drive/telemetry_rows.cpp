#include "telemetry_rows.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "karvona/host/telemetry_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace karvona::host::detail {

namespace {

// Writes all of [data, data + size) at `offset`; false on an error.
bool write_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
#if defined(_WIN32)
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
    while (size > 0) {
        const int n = _write(fd, data, static_cast<unsigned>(size));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
#else
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
#endif
    return true;
}

#if defined(_WIN32)
int open_file(const char* path, int flags) { return _open(path, flags | _O_BINARY, _S_IREAD | _S_IWRITE); }
void close_file(int fd) { _close(fd); }
#else
int open_file(const char* path, int flags) { return ::open(path, flags | O_CLOEXEC, 0644); }
void close_file(int fd) { ::close(fd); }
#endif

}  // namespace

bool TelemetryRows::open(const std::filesystem::path& file, DriveBlock& block) {
    fd_ = open_file(file.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd_ < 0) return false;
    rec_ = &block.record();
    buffer_ = block.telemetry();
    capacity_ = block.telemetry_capacity();
    const char* header = telemetry_header();
    append(header, std::strlen(header));
    return true;
}

void TelemetryRows::append(const char* text, std::size_t size) {
    if (capacity_ - rec_->telemetry_used.load(std::memory_order_relaxed) < size) flush();
    const std::size_t used = rec_->telemetry_used.load(std::memory_order_relaxed);
    if (capacity_ - used < size) return;
    std::memcpy(buffer_ + used, text, size);
    rec_->telemetry_used.store(static_cast<std::uint32_t>(used + size), std::memory_order_release);
}

void TelemetryRows::name_debug_columns(const DriveRecord::Debug& names) {
    if (names.value_count <= 0 || rec_->telemetry_start != 0) return;
    debug_columns_ = names.value_count;
    // Only the header is in the buffer yet: it is put again, longer.
    rec_->telemetry_used.store(0, std::memory_order_release);
    const std::string header = telemetry_header_with(names.values, names.value_count);
    append(header.data(), header.size());
}

void TelemetryRows::row(const TelemetryRow& row, const DebugRow* debug) {
    // Formatted in place while a row of any length fits; the last few rows
    // of a buffer go through a copy.
    const std::size_t used = rec_->telemetry_used.load(std::memory_order_relaxed);
    const int columns = debug != nullptr ? debug_columns_ : 0;
    if (capacity_ - used > kMaxTelemetryRow) {
        char* end = format_telemetry_row(buffer_ + used, row);
        if (columns > 0) end = append_debug_fields(end, debug->values, columns);
        rec_->telemetry_used.store(static_cast<std::uint32_t>(end - buffer_), std::memory_order_release);
        return;
    }
    char text[kMaxTelemetryRow];
    char* end = format_telemetry_row(text, row);
    if (columns > 0) end = append_debug_fields(end, debug->values, columns);
    append(text, static_cast<std::size_t>(end - text));
}

void TelemetryRows::flush() {
    const std::size_t used = rec_->telemetry_used.load(std::memory_order_relaxed);
    if (used == 0) return;
    // A file at the log limit takes no more; the host notes the cut.
    write_at(fd_, buffer_, used, rec_->telemetry_start);
    // This order keeps the record right if the process ends in between:
    // a cleared buffer at the old offset writes nothing again.
    rec_->telemetry_used.store(0, std::memory_order_release);
    rec_->telemetry_start += used;
}

void TelemetryRows::close() {
    if (fd_ < 0) return;
    close_file(fd_);
    fd_ = -1;
}

std::string cut_note(std::uint64_t log_limit) {
    return "\n[karvona-race: cut here at the log limit of " + std::to_string(log_limit) + " bytes]\n";
}

void finish_telemetry(const std::filesystem::path& file, DriveBlock& block, std::uint64_t log_limit) {
    DriveRecord& rec = block.record();
    std::uint64_t start = rec.telemetry_start;
    std::size_t used = std::min<std::size_t>(rec.telemetry_used.load(), block.telemetry_capacity());
    const int fd = open_file(file.string().c_str(), O_WRONLY);
    if (fd < 0) return;
    bool cut = false;
    if (log_limit > 0 && start + used > log_limit) {
        cut = true;
        used = start >= log_limit ? 0 : static_cast<std::size_t>(log_limit - start);
    }
    if (used > 0) write_at(fd, block.telemetry(), used, start);
    if (cut) {
        const std::string note = cut_note(log_limit);
        write_at(fd, note.data(), note.size(), std::min(start + used, log_limit));
    }
    close_file(fd);
}

void note_cut_log(const std::filesystem::path& file, std::uint64_t log_limit) {
    if (log_limit == 0) return;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size < log_limit) return;
    if (std::FILE* out = std::fopen(file.string().c_str(), "ab")) {
        (void)std::fputs(cut_note(log_limit).c_str(), out);
        (void)std::fclose(out);
    }
}

}  // namespace karvona::host::detail

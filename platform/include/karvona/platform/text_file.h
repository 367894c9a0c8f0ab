// A text file written from its start, for traces and reports.
//
// create() makes the file or truncates an existing one. Writes go through an
// internal buffer of fixed size (no allocation after create), which flush()
// and close() hand to the system. "\n" becomes the platform's line end
// (CR LF on Windows).
//
// Other writers are denied while the file is open: on Windows by the share
// mode (readers are let in); elsewhere by an exclusive advisory lock (flock),
// which every TextFile and every lock-aware program respects. A file held by
// another writer fails to open, and is left as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace karvona::platform {

class TextFile {
public:
    TextFile() = default;
    ~TextFile();  // closes the file; a failure then is ignored
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Each returns false on failure; error_description() then tells why.
    bool create(const char* path);
    bool write(const char* text, std::size_t length);
    bool write(const char* text);
    bool flush();
    bool close();
    bool is_open() const { return open_; }

    // The platform's description of the latest failure (strerror,
    // FormatMessage), at most 255 characters.
    std::string error_description() const;

private:
    bool fail(long code);
    bool write_out(const char* data, std::size_t length);

    static constexpr std::size_t kBufferSize = 8192;
    std::intptr_t handle_ = -1;
    bool open_ = false;
    long error_ = 0;
    std::size_t used_ = 0;
    char buffer_[kBufferSize];
};

}  // namespace karvona::platform

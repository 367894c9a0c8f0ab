// Writing an output file whole or not at all. A new or regular file is
// written as a temporary file beside it (created without following a link,
// never over an existing file) and renamed over it once complete, so a
// reader, a crash or a kill never sees half of it and the old file stays
// whole until then; a link at the target is replaced, not followed. A
// target that is not a regular file (/dev/stdout, a pipe, /dev/fd/N from a
// shell's >(cmd)) is written directly.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace karvona::host {

// Throws std::runtime_error naming the file and the reason.
void write_file_whole(const std::filesystem::path& file, std::string_view bytes);

// The same, written piece by piece: the temporary file (or the target that is
// not a regular file) is opened at once, and commit() puts it in place. Not
// committed, the temporary file is removed. `wait_for_reader`: a pipe at the
// target is waited for until it has a reader; otherwise one without a
// reader is an error at once.
class OutputFileStream {
public:
    explicit OutputFileStream(const std::filesystem::path& file,
                              bool wait_for_reader = true);  // throws like write_file_whole
    ~OutputFileStream();
    OutputFileStream(const OutputFileStream&) = delete;
    OutputFileStream& operator=(const OutputFileStream&) = delete;

    std::ostream& stream() { return out_; }
    // Throws std::runtime_error naming the file and the reason.
    void commit();

private:
    class Buffer;
    std::filesystem::path file_, temp_;  // temp_ empty: written in place
    std::unique_ptr<Buffer> buffer_;
    std::ostream out_;
    bool committed_ = false;
};

// Why `file` could not be written that way now (the reason alone, as
// strerror gives it; a pipe without a reader is not waited for); empty when
// it could. Nothing is left behind.
std::string output_unwritable(const std::filesystem::path& file);

}  // namespace karvona::host

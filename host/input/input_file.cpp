/*
 * Opens files named by a user, turns away what is not a regular file, and hands over the content
 * either as one string of limited size or as a stream of any size. Both entry points go through
 * the same check of the file's kind, and the failures they detect become exceptions that begin
 * with the path. On Windows the kind is looked up by path before opening; elsewhere the file is
 * opened first and the open descriptor is examined, so the check and the reads concern the same
 * file. There the descriptor passes to a local guard or to the stream's buffer, which closes it.
 */
#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <streambuf>
#include <utility>

#if defined(_WIN32)
#include <filesystem>
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace karvona::host::detail {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& what) {
    throw std::runtime_error(path + ": " + what);
}

// Shifting by 20 turns bytes into MiB: 67,108,864 >> 20 is 64.
[[noreturn]] void too_big(const std::string& path, const char* kind) {
    refuse(path, std::string("is larger than the ") + std::to_string(kMaxInputFileBytes >> 20) + " MiB a " + kind +
                     " file may have");
}

}  // namespace

#if defined(_WIN32)

namespace {

void check_kind(const std::string& path, const char* kind) {
    namespace fs = std::filesystem;
    // With an error code, status does not throw. A missing file passes both tests below and is
    // reported by the caller when it fails to open.
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status)) refuse(path, std::string("is a folder, not a ") + kind + " file");
    if (fs::exists(status) && !fs::is_regular_file(status))
        refuse(path, std::string("is not a regular file, not a ") + kind + " file");
}

}  // namespace

std::string read_input_file(const std::string& path, const char* kind) {
    check_kind(path, kind);
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse(path, std::string("cannot open ") + kind + " file");
    std::string text;
    char chunk[65536];
    // The last, partly filled chunk makes read fail although it delivered bytes, so gcount
    // decides. A file of 100,000 bytes gives 65,536, then 34,464 with a failed read, then 0, which
    // ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxInputFileBytes) too_big(path, kind);
    }
    return text;
}

std::unique_ptr<std::istream> open_input_stream(const std::string& path, const char* kind) {
    check_kind(path, kind);
    auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*in) refuse(path, std::string("cannot open ") + kind + " file");
    return in;
}

#else

namespace {

// The file opened and found to be a regular file; its size in `size`.
int open_regular(const std::string& path, const char* kind, unsigned long long& size) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; what it is
    // decides fstat, before anything is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) refuse(path, std::string("cannot open ") + kind + " file: " + std::strerror(errno));
    struct stat info {};
    const std::string not_kind = std::string(", not a ") + kind + " file";
    std::string fault;
    if (::fstat(fd, &info) != 0) fault = std::string("cannot open ") + kind + " file: " + std::strerror(errno);
    else if (S_ISFIFO(info.st_mode)) fault = "is a FIFO" + not_kind;
    else if (S_ISDIR(info.st_mode)) fault = "is a folder" + not_kind;
    else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) fault = "is a device" + not_kind;
    else if (S_ISSOCK(info.st_mode)) fault = "is a socket" + not_kind;
    else if (!S_ISREG(info.st_mode)) fault = "is not a regular file" + not_kind;
    // Nothing owns the descriptor yet, so it is closed by hand before the exception. The message
    // is already complete, so close cannot disturb the errno text in it.
    if (!fault.empty()) {
        ::close(fd);
        refuse(path, fault);
    }
    size = static_cast<unsigned long long>(info.st_size);
    return fd;
}

// Bytes read once, through interruptions; 0 at the end of the file.
std::size_t read_some(int fd, char* bytes, std::size_t size, const std::string& path, const char* kind) {
    for (;;) {
        const ssize_t got = ::read(fd, bytes, size);
        // A signal that arrives before any data is no failure; the read is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) refuse(path, std::string("cannot read ") + kind + " file: " + std::strerror(errno));
        return static_cast<std::size_t>(got);
    }
}

// A file read through a buffer of its own; owns the descriptor.
class FileBuffer : public std::streambuf {
public:
    FileBuffer(int fd, std::string path, const char* kind) : fd_(fd), path_(std::move(path)), kind_(kind) {}
    ~FileBuffer() override { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;

protected:
    // The stream calls this once the buffered bytes are used up. It refills the buffer and returns
    // the first byte without consuming it.
    int_type underflow() override {
        const std::size_t got = read_some(fd_, bytes_, sizeof bytes_, path_, kind_);
        if (got == 0) return traits_type::eof();
        setg(bytes_, bytes_, bytes_ + got);
        // to_int_type keeps a byte of 0xFF distinct from the end-of-file value, which a plain
        // signed char would be mistaken for.
        return traits_type::to_int_type(bytes_[0]);
    }

private:
    int fd_;
    std::string path_;
    const char* kind_;
    char bytes_[1 << 16];
};

class FileStream : public std::istream {
public:
    // std::istream does not own its buffer, so the member keeps it alive. The base is initialised
    // first, while `buffer` still holds the pointer.
    explicit FileStream(std::unique_ptr<FileBuffer> buffer) : std::istream(buffer.get()), buffer_(std::move(buffer)) {}

private:
    std::unique_ptr<FileBuffer> buffer_;
};

}  // namespace

std::string read_input_file(const std::string& path, const char* kind) {
    unsigned long long size = 0;
    const int fd = open_regular(path, kind, size);
    // Closes the descriptor on every way out, including the exceptions of too_big and read_some.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Comes before the reserve below, so a huge file is refused without asking for memory of its
    // size.
    if (size > kMaxInputFileBytes) too_big(path, kind);

    // The size may change while it is read: read at most one byte beyond the limit.
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    char chunk[65536];
    while (const std::size_t got = read_some(fd, chunk, sizeof chunk, path, kind)) {
        text.append(chunk, got);
        // Catches a file that has grown since its size was taken. Exactly kMaxInputFileBytes is
        // still accepted.
        if (text.size() > kMaxInputFileBytes) too_big(path, kind);
    }
    return text;
}

std::unique_ptr<std::istream> open_input_stream(const std::string& path, const char* kind) {
    unsigned long long size = 0;
    const int fd = open_regular(path, kind, size);
    return std::make_unique<FileStream>(std::make_unique<FileBuffer>(fd, path, kind));
}

#endif

}  // namespace karvona::host::detail

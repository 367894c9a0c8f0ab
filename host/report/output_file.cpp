#include "karvona/host/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace karvona::host {

namespace {

[[noreturn]] void fail(const fs::path& file, const std::string& reason) {
    throw std::runtime_error(file.string() + ": cannot write: " + reason);
}

#if !defined(_WIN32)

// Every byte, through short writes and interruptions; false with errno set.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Not a regular file (or a name in /dev or /proc, which stand for one): written in place.
bool written_in_place(const fs::path& file) {
    const std::string name = file.string();
    if (name.rfind("/dev/", 0) == 0 || name.rfind("/proc/", 0) == 0) return true;
    struct stat st {};
    return stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

#endif

}  // namespace

#if defined(_WIN32)

class OutputFileStream::Buffer : public std::filebuf {};

OutputFileStream::OutputFileStream(const fs::path& file, bool)
    : file_(file),
      temp_(fs::path(file) += ".tmp-" + std::to_string(std::random_device{}())),
      buffer_(std::make_unique<Buffer>()),
      out_(buffer_.get()) {
    if (buffer_->open(temp_, std::ios::out | std::ios::binary | std::ios::trunc) == nullptr)
        fail(file_, "cannot write the temporary file " + temp_.string());
}

OutputFileStream::~OutputFileStream() {
    if (committed_) return;
    (void)buffer_->close();
    std::error_code ec;
    fs::remove(temp_, ec);
}

void OutputFileStream::commit() {
    const bool written = out_.flush() && buffer_->close() != nullptr;
    std::error_code ec;
    if (written) fs::rename(temp_, file_, ec);
    if (!written || ec) fail(file_, written ? ec.message() : "cannot write the temporary file " + temp_.string());
    committed_ = true;
}

#else

// Buffered writes to a file descriptor; the first error is kept for commit().
class OutputFileStream::Buffer : public std::streambuf {
public:
    explicit Buffer(int fd) : fd_(fd) { setp(bytes_, bytes_ + sizeof bytes_); }
    ~Buffer() override {
        if (fd_ >= 0) (void)close(fd_);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Writes what is left and closes; 0 or the errno of the first failure.
    int finish() {
        (void)drain();
        if (close(fd_) != 0 && error_ == 0) error_ = errno;
        fd_ = -1;
        return error_;
    }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        if (error_ == 0 && !write_all(fd_, pending)) error_ = errno;
        setp(bytes_, bytes_ + sizeof bytes_);
        return error_ == 0;
    }

    int fd_;
    int error_ = 0;
    char bytes_[1 << 16];
};

namespace {

// The temporary file beside `file`, created without following a link; -1
// with errno set when it cannot be.
int try_temporary(const fs::path& file, fs::path& temp) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string name = file.filename().string();
    int fd = -1;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Short enough to fit beside a name of 255 bytes' worth of components.
        temp = folder / ("." + name.substr(0, 200) + "." + std::to_string(random() % 1000000000u) + ".tmp");
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
}

// The target written in place; -1 with errno set when it cannot be opened.
// Without `wait_for_reader`, a pipe without a reader fails at once (ENXIO);
// once open, writes wait for the reader as usual.
int try_in_place(const fs::path& file, int flags, bool wait_for_reader) {
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC | flags | (wait_for_reader ? 0 : O_NONBLOCK));
    if (fd >= 0 && !wait_for_reader) (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int open_output(const fs::path& file, fs::path& temp, bool wait_for_reader) {
    const int fd = written_in_place(file) ? try_in_place(file, O_TRUNC, wait_for_reader) : try_temporary(file, temp);
    if (fd < 0) fail(file, std::strerror(errno));
    return fd;
}

}  // namespace

OutputFileStream::OutputFileStream(const fs::path& file, bool wait_for_reader)
    : file_(file), buffer_(std::make_unique<Buffer>(open_output(file, temp_, wait_for_reader))), out_(buffer_.get()) {}

OutputFileStream::~OutputFileStream() {
    if (committed_) return;
    (void)buffer_->finish();
    if (!temp_.empty()) (void)unlink(temp_.c_str());
}

void OutputFileStream::commit() {
    committed_ = true;
    const int error = buffer_->finish();
    if (error == 0 && (temp_.empty() || rename(temp_.c_str(), file_.c_str()) == 0)) return;
    const int reason = error != 0 ? error : errno;
    if (!temp_.empty()) (void)unlink(temp_.c_str());
    fail(file_, std::strerror(reason));
}

#endif

std::string output_unwritable(const fs::path& file) {
    std::error_code ec;
    // A folder at the target: the rename at the end would fail.
    if (fs::is_directory(fs::symlink_status(file, ec))) return std::strerror(EISDIR);
#if defined(_WIN32)
    fs::path temp = file;
    temp += ".tmp-" + std::to_string(std::random_device{}());
    std::FILE* out = _wfopen(temp.c_str(), L"wbx");
    if (out == nullptr) return std::strerror(errno);
    (void)std::fclose(out);
    fs::remove(temp, ec);
#else
    fs::path temp;
    const int fd = written_in_place(file) ? try_in_place(file, 0, false) : try_temporary(file, temp);
    if (fd < 0) return std::strerror(errno);
    (void)close(fd);
    if (!temp.empty()) (void)unlink(temp.c_str());
#endif
    return {};
}

void write_file_whole(const fs::path& file, std::string_view bytes) {
#if defined(_WIN32)
    fs::path temp = file;
    temp += ".tmp-" + std::to_string(std::random_device{}());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
            std::error_code ec;
            fs::remove(temp, ec);
            fail(file, "cannot write the temporary file " + temp.string());
        }
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        fail(file, ec.message());
    }
#else
    OutputFileStream out(file);
    out.stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.commit();
#endif
}

}  // namespace karvona::host

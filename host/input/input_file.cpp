#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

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

[[noreturn]] void too_big(const std::string& path, const char* kind) {
    refuse(path, std::string("is larger than the ") + std::to_string(kMaxInputFileBytes >> 20) + " MiB a " + kind +
                     " file may have");
}

}  // namespace

#if defined(_WIN32)

std::string read_input_file(const std::string& path, const char* kind) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status)) refuse(path, std::string("is a folder, not a ") + kind + " file");
    if (fs::exists(status) && !fs::is_regular_file(status))
        refuse(path, std::string("is not a regular file, not a ") + kind + " file");
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse(path, std::string("cannot open ") + kind + " file");
    std::string text;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxInputFileBytes) too_big(path, kind);
    }
    return text;
}

#else

std::string read_input_file(const std::string& path, const char* kind) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; what it is
    // decides fstat, before anything is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) refuse(path, std::string("cannot open ") + kind + " file: " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) refuse(path, std::string("cannot open ") + kind + " file: " + std::strerror(errno));
    const std::string not_kind = std::string(", not a ") + kind + " file";
    if (S_ISFIFO(info.st_mode)) refuse(path, "is a FIFO" + not_kind);
    if (S_ISDIR(info.st_mode)) refuse(path, "is a folder" + not_kind);
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) refuse(path, "is a device" + not_kind);
    if (S_ISSOCK(info.st_mode)) refuse(path, "is a socket" + not_kind);
    if (!S_ISREG(info.st_mode)) refuse(path, "is not a regular file" + not_kind);
    if (static_cast<unsigned long long>(info.st_size) > kMaxInputFileBytes) too_big(path, kind);

    // The size may change while it is read: read at most one byte beyond the limit.
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) refuse(path, std::string("cannot read ") + kind + " file: " + std::strerror(errno));
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > kMaxInputFileBytes) too_big(path, kind);
    }
    return text;
}

#endif

}  // namespace karvona::host::detail

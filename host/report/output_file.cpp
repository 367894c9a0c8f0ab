#include "karvona/host/output_file.h"

#include <cerrno>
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
    if (written_in_place(file)) {
        const int fd = open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) fail(file, std::strerror(errno));
        const bool written = write_all(fd, bytes);
        const int error = errno;
        if (close(fd) != 0 && written) fail(file, std::strerror(errno));
        if (!written) fail(file, std::strerror(error));
        return;
    }
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string name = file.filename().string();
    fs::path temp;
    int fd = -1;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Short enough to fit beside a name of 255 bytes' worth of components.
        temp = folder / ("." + name.substr(0, 200) + "." + std::to_string(random() % 1000000000u) + ".tmp");
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) fail(file, std::strerror(errno));
    const bool written = write_all(fd, bytes);
    int error = errno;
    const bool closed = close(fd) == 0;
    if (!closed && written) error = errno;
    if (!written || !closed || rename(temp.c_str(), file.c_str()) != 0) {
        if (written && closed) error = errno;
        (void)unlink(temp.c_str());
        fail(file, std::strerror(error));
    }
#endif
}

}  // namespace karvona::host

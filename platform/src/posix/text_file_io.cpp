#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../common/text_file_io.h"

namespace karvona::platform::detail {

bool open_for_writing(const char* path, std::intptr_t& handle, long& error) {
    // Opened without O_TRUNC: a file that another writer holds must stay as it is.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lock_error = errno;
        if (lock_error == EWOULDBLOCK) {
            ::close(fd);
            error = kHeldByAnotherWriter;
            return false;
        }
        // A file system without locks: written unlocked, as nothing else can lock it either.
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
    handle = fd;
    return true;
}

bool write_all(std::intptr_t handle, const char* data, std::size_t length, long& error) {
    while (length > 0) {
        const ssize_t written = ::write(static_cast<int>(handle), data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool close_handle(std::intptr_t handle, long& error) {
    if (::close(static_cast<int>(handle)) != 0) {  // the lock goes with the descriptor
        error = errno;
        return false;
    }
    return true;
}

std::string describe(long error) {
    if (error == kHeldByAnotherWriter) return "The file is being written by another program";
    return std::strerror(static_cast<int>(error));
}

}  // namespace karvona::platform::detail

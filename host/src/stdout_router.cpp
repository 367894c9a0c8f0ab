#include "stdout_router.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define open _open
#define STDOUT_FILENO 1
#else
#include <unistd.h>
#endif

namespace karvona::host::detail {

StdoutRouter::~StdoutRouter() {
    restore();
    for (int fd : fds_) close(fd);
}

int StdoutRouter::add(const std::filesystem::path& file) {
    int fd = open(file.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error(file.string() + ": cannot create log file: " + std::strerror(errno));
    fds_.push_back(fd);
    return static_cast<int>(fds_.size()) - 1;
}

void StdoutRouter::route(int index) {
    if (index == current_) return;
    // What is still buffered belongs to the previous car's log; a log that
    // cannot take it has nothing better to report to.
    (void)std::fflush(stdout);
    if (saved_fd_ < 0) saved_fd_ = dup(STDOUT_FILENO);
    dup2(fds_[static_cast<std::size_t>(index)], STDOUT_FILENO);
    current_ = index;
}

void StdoutRouter::restore() {
    if (saved_fd_ < 0) return;
    (void)std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    saved_fd_ = -1;
    current_ = -1;
}

}  // namespace karvona::host::detail

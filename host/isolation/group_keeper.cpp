#include "group_keeper.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace karvona::host::detail {

namespace {

// The keeper itself: a group number starts it, its negative ends it; the
// end of the pipe (the host gone) kills every group still running.
[[noreturn]] void keep(int from) {
    (void)setpgid(0, 0);  // not in the host's group: a terminal's Ctrl+C is the host's to handle
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) (void)std::signal(s, SIG_IGN);
    std::vector<pid_t> groups;
    for (;;) {
        pid_t message = 0;
        const ssize_t n = read(from, &message, sizeof message);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof message)) break;
        if (message > 0) groups.push_back(message);
        else groups.erase(std::remove(groups.begin(), groups.end(), -message), groups.end());
    }
    for (pid_t group : groups) (void)kill(-group, SIGKILL);
    _exit(0);
}

}  // namespace

GroupKeeper::GroupKeeper() {
    int ends[2] = {-1, -1};
    // A socket, not a pipe: a keeper gone (killed from outside) is an error
    // to the host's send, never its SIGPIPE.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        (void)std::fprintf(
            stderr, "karvona-race: note: %s\n",
            "processes a plug-in starts may outlive a host killed outright (no socket for their keeper)");
        return;
    }
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
        close(ends[1]);
        // Nothing else of the host's: its outputs and locks are not the keeper's to hold.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ends[0]) (void)close(fd);
        keep(ends[0]);
    }
    close(ends[0]);
    if (pid_ < 0) {
        close(ends[1]);
        (void)std::fprintf(stderr,
                           "karvona-race: note: processes a plug-in starts may outlive a host killed outright "
                           "(no process for their keeper: %s)\n",
                           std::strerror(errno));
        return;
    }
    pipe_ = ends[1];
}

GroupKeeper::~GroupKeeper() {
    if (pipe_ >= 0) close(pipe_);
    if (pid_ > 0)
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
}

void GroupKeeper::tell(pid_t message) {
    if (pipe_ < 0) return;
    ssize_t sent = 0;
    while ((sent = send(pipe_, &message, sizeof message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent < 0) {  // the keeper is gone: the cars still end with the host, what they started may not
        close(pipe_);
        pipe_ = -1;
        (void)std::fprintf(stderr, "karvona-race: note: %s\n",
                           "the keeper of the cars' process groups has gone; processes a plug-in starts may outlive "
                           "a host killed outright");
    }
}

}  // namespace karvona::host::detail

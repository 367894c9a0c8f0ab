// The fork server (fork_server.h). One request per car, on a stream socket:
// the header with two memory files attached (the car's block, its race's
// waypoints), then the plan's bytes;
// one reply: the car's process id, or the errno of the failed fork.
#include "fork_server.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "karvona/host/car_starter.h"
#include "car_setup.h"
#include "race/plan_codec.h"
#include "process.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace karvona::host {

namespace detail {

namespace {

// The servers, asked in turn.
std::vector<ForkServer*> g_servers;
std::size_t g_turn = 0;

struct Request {
    std::uint64_t plan_size;
    std::uint64_t log_limit;
    std::uint64_t memory_limit;
};

struct Reply {
    std::int32_t pid;  // -1: not started
    std::int32_t error;
};

bool send_all(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = send(fd, at, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool receive_all(int fd, void* data, std::size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = recv(fd, at, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A request's header with room for the files that come with it: the car's
// block, then its race's waypoints.
constexpr std::size_t kRequestFiles = 2;

struct RequestMessage {
    explicit RequestMessage(Request& request) : iov{&request, sizeof request} {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    RequestMessage(const RequestMessage&) = delete;
    RequestMessage& operator=(const RequestMessage&) = delete;
    iovec iov;
    alignas(cmsghdr) char control[CMSG_SPACE(kRequestFiles * sizeof(int))] = {};
    msghdr msg{};
};

// The header and the memory files that come with it; false when the host
// has gone.
bool receive_request(int sock, Request& request, int (&fds)[kRequestFiles]) {
    RequestMessage m(request);
    msghdr& msg = m.msg;
    ssize_t n = 0;
    while ((n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof fds))
            std::memcpy(fds, CMSG_DATA(c), sizeof fds);
    const auto got = static_cast<std::size_t>(n);
    return got == sizeof request || receive_all(sock, reinterpret_cast<char*>(&request) + got, sizeof request - got);
}

// Forks one car's process as a child of the host; in the server, the reply.
Reply start_car(int sock, const std::string& plan, int (&fds)[kRequestFiles], const Request& request, pid_t host) {
    const auto plan_read = std::make_shared<const RacePlan>(read_plan(plan.data(), plan.size()));
    const RacePlan& race = *plan_read;
    const CarPlan& car = race.cars.front();
    // Each owns its file from here on; what is left in `fds` the caller closes.
    DriveBlock block(car_block(race, !car.telemetry.empty()), std::exchange(fds[0], -1));
    const WaypointWindow window(race, std::exchange(fds[1], -1));
    // CLONE_PARENT: the host's child, not the server's. Nothing here holds
    // a lock (the server has one thread), so the child may use the C library.
    const long pid = syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid == 0) {
        close(sock);
        car_main({plan_read, &car}, block, window, request.log_limit, request.memory_limit, host);
    }
    if (pid < 0) return {-1, errno};
    return {static_cast<std::int32_t>(pid), 0};
}

// The server's whole life: it ends when the host closes its socket, or
// with the host (PR_SET_PDEATHSIG).
[[noreturn]] void serve(int sock, pid_t host) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != host) _exit(0);
    // Its memory, and that of the cars it forks, cannot be opened through
    // /proc by a car (a process of the same user without capabilities):
    // a car that wrote into the server would start every car after it.
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // A group of its own: the terminal's Ctrl+C is the host's to handle.
    (void)setpgid(0, 0);
    for (;;) {
        Request request{};
        int fds[kRequestFiles] = {-1, -1};
        if (!receive_request(sock, request, fds)) _exit(0);
        Reply reply{-1, EPROTO};
        std::string plan;
        try {
            plan.resize(static_cast<std::size_t>(request.plan_size));
            if (!receive_all(sock, plan.data(), plan.size())) _exit(0);
            if (fds[0] >= 0 && fds[1] >= 0) reply = start_car(sock, plan, fds, request, host);
        } catch (const std::bad_alloc&) {
            reply = {-1, ENOMEM};
        } catch (const std::exception&) {
            reply = {-1, EPROTO};
        }
        for (const int fd : fds)
            if (fd >= 0) close(fd);
        if (!send_all(sock, &reply, sizeof reply)) _exit(0);
    }
}

std::string how_it_ended(pid_t pid) {
    int status = 0;
    pid_t got = 0;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got != pid) return "ended";
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        return std::string("was killed by ") +
               (name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(WTERMSIG(status)));
    }
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

ForkServer* running_fork_server() { return g_servers.empty() ? nullptr : g_servers[g_turn++ % g_servers.size()]; }

ForkServer::ForkServer() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("cannot start the process that starts the cars: " + call_failed("socketpair"));
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    const pid_t host = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (const ForkServer* other : g_servers) close(other->socket_);  // the host's, not this server's
        try {
            serve(fds[1], host);
        } catch (...) {
        }
        _exit(0);
    }
    const int error = errno;
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        throw std::runtime_error(std::string("cannot start the process that starts the cars: ") + std::strerror(error));
    }
    pid_ = pid;
    socket_ = fds[0];
}

ForkServer::~ForkServer() {
    close(socket_);
    if (pid_ > 0) {
        (void)kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void ForkServer::end(const char* what) noexcept {
    if (pid_ > 0) {
        try {
            gone_ =
                "the process that starts the cars (" + std::to_string(pid_) + ") " + how_it_ended(pid_) + ", " + what;
        } catch (...) {
        }
    }
    pid_ = -1;
    for (const auto& p : pending_) p->answered = true;  // not started
    pending_.clear();
}

std::shared_ptr<PendingStart> ForkServer::request(const CarJob& job, DriveBlock& block, const WaypointWindow& window,
                                                  std::uint64_t log_limit, std::uint64_t memory_limit) {
    if (pid_ < 0) throw StarterGone(gone_);
    const std::string plan = plan_bytes(*job.race, *job.car);
    Request request{plan.size(), log_limit, memory_limit};
    RequestMessage m(request);
    msghdr& msg = m.msg;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    const int fds[kRequestFiles] = {block.handle(), window.handle()};
    c->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    ssize_t n = 0;
    while ((n = sendmsg(socket_, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    const auto sent = static_cast<std::size_t>(n < 0 ? 0 : n);
    if (n < 0 || !send_all(socket_, reinterpret_cast<const char*>(&request) + sent, sizeof request - sent) ||
        !send_all(socket_, plan.data(), plan.size())) {
        end("before a car could start");
        throw StarterGone(gone_);
    }
    pending_.push_back(std::make_shared<PendingStart>());
    return pending_.back();
}

void ForkServer::collect(const PendingStart* until) noexcept {
    static_assert(sizeof(Reply) == sizeof partial_);
    while (!pending_.empty() && pid_ > 0) {
        const bool wait = until != nullptr && !until->answered;
        const ssize_t n =
            recv(socket_, partial_ + partial_size_, sizeof partial_ - partial_size_, wait ? 0 : MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            end("before every car had started");
            return;
        }
        partial_size_ += static_cast<std::size_t>(n);
        if (partial_size_ < sizeof partial_) continue;
        partial_size_ = 0;
        Reply reply{};
        std::memcpy(&reply, partial_, sizeof reply);
        PendingStart& p = *pending_.front();
        p.answered = true;
        p.pid = reply.pid;
        p.error = reply.pid < 0 ? reply.error : 0;
        pending_.pop_front();
    }
}

}  // namespace detail

CarStarter::CarStarter(unsigned servers) {
    if (!detail::g_servers.empty()) return;
    detail::g_servers.reserve(std::max(1u, servers));
    try {
        for (unsigned i = 0; i < std::max(1u, servers); ++i) detail::g_servers.push_back(new detail::ForkServer());
    } catch (...) {
        for (const detail::ForkServer* s : detail::g_servers) delete s;
        detail::g_servers.clear();
        throw;
    }
    owner_ = true;
}

CarStarter::~CarStarter() {
    if (!owner_) return;
    for (const detail::ForkServer* s : detail::g_servers) delete s;
    detail::g_servers.clear();
}

long CarStarter::pid() const { return detail::g_servers.empty() ? -1 : detail::g_servers.front()->pid(); }

}  // namespace karvona::host

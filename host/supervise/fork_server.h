// The process behind karvona::host::CarStarter (Linux): it forks each car's
// process with CLONE_PARENT, so the car is the host's own child, which the
// host waits for, watches and kills exactly as one it forked itself. The
// host sends the car's plan (plan_codec.h), the log limit, its block's
// memory file and that of its race's waypoints; the car's process inherits
// that block, the waypoints read-only, and nothing else of the host.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "drive/drive_record.h"
#include "drive/waypoint_window.h"
#include "supervisor.h"

#include <sys/types.h>

namespace karvona::host::detail {

class ForkServer;

// The fork server of this process, while a CarStarter exists; else null.
ForkServer* running_fork_server();

// The car's process from its start to its end (process_posix.cpp); `host`
// is the host's process id.
[[noreturn]] void car_main(const CarJob& job, DriveBlock& block, const WaypointWindow& window, std::uint64_t log_limit,
                           std::uint64_t memory_limit, pid_t host);

// A car's start asked for, answered later: the host need not wait for the
// fork to start other cars meanwhile.
struct PendingStart {
    bool answered = false;
    pid_t pid = -1;  // the car's process, once answered; -1: not started
    int error = 0;   // with pid -1: the errno of the failed fork, 0 when the server was gone
};

class ForkServer {
public:
    ForkServer();
    ~ForkServer();
    ForkServer(const ForkServer&) = delete;
    ForkServer& operator=(const ForkServer&) = delete;

    // Asks for the car's process; throws StarterGone when the server
    // is gone.
    std::shared_ptr<PendingStart> request(const CarJob& job, DriveBlock& block, const WaypointWindow& window,
                                          std::uint64_t log_limit, std::uint64_t memory_limit);
    // Takes the answers that have come; with `until`, waits for that one.
    // When the server has gone, every start not answered is answered as not
    // started.
    void collect(const PendingStart* until) noexcept;
    // Why the server is gone ("the process that starts the cars (N) was
    // killed by SIGKILL"); empty while it runs.
    const std::string& gone() const { return gone_; }
    pid_t pid() const { return pid_; }

private:
    void end(const char* what) noexcept;
    pid_t pid_ = -1;
    int socket_ = -1;
    std::deque<std::shared_ptr<PendingStart>> pending_;
    char partial_[8] = {};  // the start of an answer not read whole
    std::size_t partial_size_ = 0;
    std::string gone_;
};

}  // namespace karvona::host::detail

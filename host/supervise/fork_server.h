// The process behind karvona::host::CarStarter (Linux): it forks each car's
// process with CLONE_PARENT, so the car is the host's own child, which the
// host waits for, watches and kills exactly as one it forked itself. The
// host sends the car's plan (plan_codec.h), the log limit and its block's
// memory file; the car's process inherits that block and nothing else of
// the host.
#pragma once

#include <cstdint>

#include "drive/drive_record.h"
#include "supervisor.h"

#include <sys/types.h>

namespace karvona::host::detail {

class ForkServer;

// The fork server of this process, while a CarStarter exists; else null.
ForkServer* running_fork_server();

// The car's process from its start to its end (process_posix.cpp); `host`
// is the host's process id.
[[noreturn]] void car_main(const CarJob& job, DriveBlock& block, std::uint64_t log_limit, pid_t host);

class ForkServer {
public:
    ForkServer();
    ~ForkServer();
    ForkServer(const ForkServer&) = delete;
    ForkServer& operator=(const ForkServer&) = delete;

    // Starts the car's process and returns its id; throws StartFailed when
    // it could not be forked, std::runtime_error when the server is gone.
    pid_t start(const CarJob& job, DriveBlock& block, std::uint64_t log_limit);
    pid_t pid() const { return pid_; }

private:
    [[noreturn]] void gone(const char* what);
    pid_t pid_ = -1;
    int socket_ = -1;
};

}  // namespace karvona::host::detail

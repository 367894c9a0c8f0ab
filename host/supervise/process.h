// The little the supervisor needs of the platform (process_posix.cpp,
// process_win32.cpp): start a car's process, see whether it has ended, ask
// it to end, kill its whole group and reap it; and, for the time of a batch,
// wait until a car may have ended.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "drive/drive_record.h"
#include "drive/waypoint_window.h"
#include "supervisor.h"

namespace karvona::host::detail {

// A car's process could not be started; what() says why. `for_now`: the
// system refused it for the moment (its process limit, EAGAIN), so a later
// start may succeed.
class StartFailed : public std::runtime_error {
public:
    explicit StartFailed(const std::string& what, bool for_now = false) : std::runtime_error(what), for_now_(for_now) {}
    bool for_now() const { return for_now_; }

private:
    bool for_now_;
};

// The process that starts the cars has gone (fork_server.h); what() says
// how. It ends the run, and is no car's fault.
class StarterGone : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a car's process ended on its own terms: by a signal or an exception
// (`code` is its number), or by exiting with the status `code`.
struct ProcessEnd {
    bool signalled = false;
    int code = 0;
};

class CarProcess;

// The platform's part of a batch, for as long as it lasts: on POSIX the
// host's handlers of SIGCHLD and the stop signals (the previous ones come
// back after).
class ProcessSession {
public:
    ProcessSession();
    ~ProcessSession();
    ProcessSession(const ProcessSession&) = delete;
    ProcessSession& operator=(const ProcessSession&) = delete;

    // Cars that may drive at once.
    std::size_t max_running() const;
    // Whether the host may run threads of its own during the batch: not
    // while it forks cars from its own process.
    bool threads_allowed() const;
    // The stop signal (SIGINT, SIGTERM, SIGHUP) that reached the host during
    // the batch, 0 if none.
    int stop_signal() const;
    // Returns when one of `cars` may have ended, or after `milliseconds`
    // (with no cars, after `milliseconds`).
    void wait(const std::vector<CarProcess*>& cars, int milliseconds) const;

    struct State;

private:
    friend class CarProcess;
    std::unique_ptr<State> state_;
};

// A car's process, driving `job` into `block` in a process group (POSIX) or
// a job object (Windows) of its own, shown the waypoints of `window`. The object owns the process: whatever
// ends the supervisor, its destructor kills the whole group and reaps it.
class CarProcess {
public:
    // Throws StartFailed when the process cannot be started.
    CarProcess(const ProcessSession& session, const CarJob& job, DriveBlock& block, const WaypointWindow& window,
               const Supervision& supervision);
    ~CarProcess();
    CarProcess(const CarProcess&) = delete;
    CarProcess& operator=(const CarProcess&) = delete;

    // True once the process has ended; it is not reaped yet, so that its
    // group cannot be taken by another process before it is killed.
    bool ended();
    // True once the process is known to have started (with a fork server,
    // when its answer is in).
    bool started();
    // Asks a car the watchdog has judged to end so, so that it flushes what
    // it printed first. False where the platform has no such request: the
    // car is then ended at once.
    bool ask_to_end();
    // Kills the whole group without waiting (to end many cars at once).
    void kill_group();
    // Kills the whole group, reaps the process and says how it ended.
    // Throws StartFailed when the process could not be started after all
    // (its start may be answered later than the constructor returns), and
    // std::runtime_error when it cannot be waited for.
    ProcessEnd reap();

    struct Handles;

private:
    friend class ProcessSession;
    std::unique_ptr<Handles> handles_;
};

}  // namespace karvona::host::detail

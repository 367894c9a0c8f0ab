// A process of the batch's own, started once before its first car, that
// outlives the host. The host tells it each car's process group as the car
// starts and ends; when the host is gone, however it went (killed outright
// too: its end of their pipe closes), the keeper kills every group it still
// knows and ends. Nothing a car starts can leave the car's group (its
// filter forbids setsid and setpgid), so nothing outlives the run.
#pragma once

#include <sys/types.h>

namespace karvona::host::detail {

class GroupKeeper {
public:
    // Without a keeper (no process could be started for it) cars still end
    // with the host through their parent-death signal, the processes they
    // started not: said once.
    GroupKeeper();
    // Tells the keeper that no group is left, and waits for it to end.
    ~GroupKeeper();
    GroupKeeper(const GroupKeeper&) = delete;
    GroupKeeper& operator=(const GroupKeeper&) = delete;

    void started(pid_t group) { tell(group); }
    void ended(pid_t group) { tell(-group); }

private:
    void tell(pid_t message);
    pid_t pid_ = -1;
    int pipe_ = -1;  // the host's end of their socket (closed in every car's process)
};

}  // namespace karvona::host::detail

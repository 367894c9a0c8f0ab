// Cars' processes forked from a small process instead of the host. Forking
// copies the parent's page tables, so a car forked from a host that has
// planned and raced thousands of courses costs more the longer the campaign
// runs. A CarStarter made at the start of a program, while it is small,
// forks a process that does nothing but fork each car's process on request
// (Linux): every batch run while it exists starts its cars through it, each
// still a fresh process, a child of the host, supervised as before.
// Without one (and on other platforms) the host starts each car itself.
// A fork takes about a tenth of a car's CPU time in a campaign, so one such
// process keeps about ten cars driving: give more for more cars at once.
#pragma once

namespace karvona::host {

class CarStarter {
public:
    // `servers` processes, asked in turn. Throws std::runtime_error when one
    // cannot be started.
    explicit CarStarter(unsigned servers = 1);
    // Ends the process; cars already started are not touched.
    ~CarStarter();
    CarStarter(const CarStarter&) = delete;
    CarStarter& operator=(const CarStarter&) = delete;

    // The first starting process's id (-1 where cars are started by the host).
    long pid() const;

private:
    bool owner_ = false;  // false when another CarStarter was there first
};

}  // namespace karvona::host

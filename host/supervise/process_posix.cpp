// Cars' processes on POSIX. Each car is a forked child that puts itself in
// a process group of its own, which neither it nor anything it starts can
// leave (its filter forbids setsid and setpgid), sends its standard output
// and error to the car's logs, moves into the car's folder, isolates itself
// (car_isolation.h) and drives (drive.h), recording into memory it shares
// with the host. The host waits on a self-pipe that SIGCHLD and the stop
// signals write to. A child's whole group is killed when it ends, and by
// the batch's group keeper when the host dies, so processes a plug-in
// started do not outlive its car.
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "car_setup.h"
#include "fork_server.h"
#include "isolation/car_isolation.h"
#include "isolation/group_keeper.h"

#include <fcntl.h>
#include <poll.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace karvona::host::detail {

namespace {

int g_wake[2] = {-1, -1};
volatile std::sig_atomic_t g_stop = 0;

void wake(int) {
    const int saved = errno;
    const char byte = 0;
    if (g_wake[1] >= 0) (void)!write(g_wake[1], &byte, 1);
    errno = saved;
}

void on_stop(int signal) {
    g_stop = signal;
    wake(signal);
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// In the child: signals that end it after its standard streams are flushed.
const int kFlushSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGTERM};

[[noreturn]] void host_call_failed(const char* call) {
    throw std::runtime_error(std::string("cannot supervise the cars: ") + call_failed(call));
}

void install(int signal, void (*handler)(int), struct sigaction& old) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(signal, &action, &old) != 0) host_call_failed("sigaction");
}

// The wake pipe lives as long as the host: a car's child closes its copy.
void make_wake_pipe() {
    if (g_wake[0] >= 0) return;
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    for (int fd : fds) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
            const int saved = errno;
            close(fds[0]);
            close(fds[1]);
            errno = saved;
            host_call_failed("fcntl");
        }
    }
    g_wake[0] = fds[0];
    g_wake[1] = fds[1];
}

// For the time of a batch the host's memory cannot be opened through /proc
// by a process of the same user (a car, or what it started), and neither
// can its cars' (who inherit it): only a process with CAP_SYS_PTRACE could,
// and the cars drop every capability.
class HiddenMemory {
public:
#if defined(__linux__)
    HiddenMemory() : before_(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) { (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }
    ~HiddenMemory() {
        if (before_ > 0) (void)prctl(PR_SET_DUMPABLE, before_, 0, 0, 0);
    }
#else
    HiddenMemory() = default;
    ~HiddenMemory() = default;
#endif
    HiddenMemory(const HiddenMemory&) = delete;
    HiddenMemory& operator=(const HiddenMemory&) = delete;

private:
#if defined(__linux__)
    int before_;
#endif
};

DriveRecord* g_record = nullptr;  // in the car's process: its record, for the handlers below

// In the car's process: what the plug-in printed before a crash (or before
// the watchdog ended it) reaches its log. A call the system-call filter
// refused, and a fault right after an allocation failed, are noted for the
// host to name.
void on_fatal_signal(int signal, siginfo_t* info, void* /*context*/) {
    const int error = errno;
    if (g_record != nullptr) {
        if (signal == SIGSYS && info != nullptr && info->si_code == 1 /* SYS_SECCOMP */)
            g_record->forbidden_call = info->si_syscall;
        if (error == ENOMEM && signal != SIGTERM) g_record->out_of_memory = 1;
    }
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    (void)std::signal(signal, SIG_DFL);
    (void)raise(signal);
}

// In the car's process: operator new found no memory (the limit, most
// likely). Noted; the next attempt throws std::bad_alloc as usual.
void on_out_of_memory() {
    if (g_record != nullptr) g_record->out_of_memory = 1;
    std::set_new_handler(nullptr);
}

// In the car's process: every file the host had open (its run's lock, its
// outputs, the keeper's pipe, the self-pipe) closed but the standard three,
// so the plug-in reaches none.
void close_inherited() {
#if defined(__linux__) && defined(SYS_close_range)
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    const long open_max = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (open_max > 0 && open_max < 65536 ? open_max : 65536); ++fd) (void)close(fd);
}

void check_in_car(DriveRecord& rec, bool ok, const char* call) {
    if (!ok) fail_car(rec, "cannot set up the car's process: " + call_failed(call));
}

}  // namespace

// The car's process, from the fork to its end.
[[noreturn]] void car_main(const CarJob& job, DriveBlock& block, const WaypointWindow& window, std::uint64_t log_limit,
                           std::uint64_t memory_limit, pid_t host) {
    DriveRecord& rec = block.record();
    g_record = &rec;
    try {
        check_in_car(rec, setpgid(0, 0) == 0, "setpgid");
#if defined(__linux__)
        // A host killed outright (SIGKILL) cannot end its cars: the kernel does.
        check_in_car(rec, prctl(PR_SET_PDEATHSIG, SIGKILL) == 0, "prctl(PR_SET_PDEATHSIG)");
        if (getppid() != host) _exit(0);
#else
        (void)host;
#endif
        // The host's handlers are not the car's.
        check_in_car(rec, std::signal(SIGCHLD, SIG_DFL) != SIG_ERR, "signal(SIGCHLD)");
        for (int s : kStopSignals) check_in_car(rec, std::signal(s, SIG_DFL) != SIG_ERR, "signal");
        sigset_t none;
        sigemptyset(&none);
        check_in_car(rec, sigprocmask(SIG_SETMASK, &none, nullptr) == 0, "sigprocmask");
        close_inherited();

        const rlimit no_core{0, 0};
        check_in_car(rec, setrlimit(RLIMIT_CORE, &no_core) == 0, "setrlimit(RLIMIT_CORE)");

        const CarFiles files = set_up_car(*job.car, rec);

        // From here on every file the car writes is held to the log limit.
        if (log_limit > 0) {
            // Past the limit a write fails (EFBIG) instead of ending the car.
            const rlimit size{static_cast<rlim_t>(log_limit), static_cast<rlim_t>(log_limit)};
            check_in_car(rec, std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR, "signal(SIGXFSZ)");
            check_in_car(rec, setrlimit(RLIMIT_FSIZE, &size) == 0, "setrlimit(RLIMIT_FSIZE)");
        }

        // Crash handlers run on a stack of their own, so a stack overflow is reported too.
        static char crash_stack[64 * 1024];
        stack_t stack{};
        stack.ss_sp = crash_stack;
        stack.ss_size = sizeof crash_stack;
        check_in_car(rec, sigaltstack(&stack, nullptr) == 0, "sigaltstack");
        // SIGTERM is how the watchdog ends a stuck car: flush, then end by it.
        for (int s : kFlushSignals) {
            struct sigaction action {};
            action.sa_sigaction = on_fatal_signal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_ONSTACK | SA_SIGINFO;
            check_in_car(rec, sigaction(s, &action, nullptr) == 0, "sigaction");
        }
        std::set_new_handler(on_out_of_memory);

        const std::string missing = isolate_car(static_cast<int>(getpid()), memory_limit);
        std::memcpy(rec.isolation_missing, missing.data(), std::min(sizeof rec.isolation_missing - 1, missing.size()));
        drive_then_clean_up(*job.race, *job.car, files, block, window);
    } catch (const std::exception& e) {
        // Never back into the host's loop: this process is the car's.
        fail_car(rec, std::string("the car's process failed: ") + e.what());
    } catch (...) {
        fail_car(rec, "the car's process failed");
    }
    _exit(0);
}

namespace {

// The car's process, forked by the host itself (without a fork server).
pid_t fork_car(const CarJob& job, DriveBlock& block, const WaypointWindow& window, std::uint64_t log_limit,
               std::uint64_t memory_limit) {
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    const pid_t host = getpid();
    // This car's block only: the blocks of the cars already running are
    // not inherited, so no car can reach another's record.
    block.inherit(true);
    window.inherit(true);
    const pid_t pid = fork();
    if (pid == 0) car_main(job, block, window, log_limit, memory_limit, host);
    const int fork_error = errno;
    block.inherit(false);
    window.inherit(false);
    if (pid < 0) throw StartFailed(std::strerror(fork_error), fork_error == EAGAIN);
    return pid;
}

}  // namespace

struct ProcessSession::State {
    struct sigaction old_child {};
    struct sigaction old_stop[std::size(kStopSignals)]{};
    HiddenMemory hidden;
    GroupKeeper keeper;
};

ProcessSession::ProcessSession() : state_(std::make_unique<State>()) {
    make_wake_pipe();
    g_stop = 0;
    install(SIGCHLD, wake, state_->old_child);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) install(kStopSignals[i], on_stop, state_->old_stop[i]);
}

ProcessSession::~ProcessSession() {
    (void)sigaction(SIGCHLD, &state_->old_child, nullptr);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        (void)sigaction(kStopSignals[i], &state_->old_stop[i], nullptr);
}

std::size_t ProcessSession::max_running() const { return static_cast<std::size_t>(-1); }

bool ProcessSession::threads_allowed() const {
#if defined(__linux__)
    return running_fork_server() != nullptr;
#else
    return false;
#endif
}

int ProcessSession::stop_signal() const { return g_stop; }

void ProcessSession::wait(const std::vector<CarProcess*>&, int milliseconds) const {
    pollfd p{g_wake[0], POLLIN, 0};
    if (poll(&p, 1, milliseconds) < 0 && errno != EINTR) host_call_failed("poll");
    char drain[64];
    while (read(g_wake[0], drain, sizeof drain) > 0) {
    }
}

struct CarProcess::Handles {
    pid_t pid = -1;
    bool reaped = false;
#if defined(__linux__)
    // Asked of the fork server and not answered yet.
    std::shared_ptr<PendingStart> pending;
    ForkServer* server = nullptr;
#endif
    GroupKeeper* keeper = nullptr;
    void started(pid_t started_pid) {
        pid = started_pid;
        keeper->started(pid);
        // Also here: the group must exist before the host may kill it. The
        // child makes it too; whichever call comes second may fail, harmlessly.
        (void)setpgid(pid, pid);
    }
    // Whether the fork server's answer is in; with `wait`, once it is.
    bool answered(bool wait) noexcept {
#if defined(__linux__)
        if (!pending) return true;
        server->collect(wait ? pending.get() : nullptr);
        if (!pending->answered) return false;
        if (pending->pid > 0) started(pending->pid);
#else
        (void)wait;
#endif
        return true;
    }
};

CarProcess::CarProcess(const ProcessSession& session, const CarJob& job, DriveBlock& block,
                       const WaypointWindow& window, const Supervision& supervision)
    : handles_(std::make_unique<Handles>()) {
    handles_->keeper = &session.state_->keeper;
#if defined(__linux__)
    if (ForkServer* server = running_fork_server()) {
        handles_->server = server;
        handles_->pending = server->request(job, block, window, supervision.log_limit, supervision.memory_limit);
    } else {
        handles_->started(fork_car(job, block, window, supervision.log_limit, supervision.memory_limit));
    }
#else
    handles_->started(fork_car(job, block, window, supervision.log_limit, supervision.memory_limit));
#endif
    // Needed no more: the host and the car's process have it mapped, or the
    // fork server has it.
    block.close_handle();
}

CarProcess::~CarProcess() {
    if (handles_->reaped) return;
    kill_group();
    if (handles_->pid <= 0) return;
    int status = 0;
    while (waitpid(handles_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    handles_->keeper->ended(handles_->pid);
}

bool CarProcess::ended() {
    if (!handles_->answered(false)) return false;
    const pid_t pid = handles_->pid;
    if (pid <= 0) return true;  // not started: reap() says why
    siginfo_t info{};
    // WNOWAIT: the child stays a zombie, so its process group cannot be
    // reused before it is killed.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    return errno != EINTR;  // not waitable (ECHILD): reap() says so
}

bool CarProcess::started() { return handles_->answered(false) && handles_->pid > 0; }

// SIGTERM, whose handler in the child flushes what the stuck call printed.
bool CarProcess::ask_to_end() {
    return handles_->answered(true) && handles_->pid > 0 && kill(handles_->pid, SIGTERM) == 0;
}

// The whole group: what the plug-in started goes too. A group already gone
// has nothing left to kill.
void CarProcess::kill_group() {
    if (handles_->answered(true) && handles_->pid > 0) (void)kill(-handles_->pid, SIGKILL);
}

ProcessEnd CarProcess::reap() {
    kill_group();
#if defined(__linux__)
    if (handles_->pid <= 0) {
        handles_->reaped = true;
        if (handles_->pending->error == 0) throw StarterGone(handles_->server->gone());
        const int error = handles_->pending->error;
        throw StartFailed(std::strerror(error), error == EAGAIN);
    }
#endif
    int status = 0;
    pid_t got = 0;
    while ((got = waitpid(handles_->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    handles_->reaped = true;
    handles_->keeper->ended(handles_->pid);
    if (got < 0) throw std::runtime_error("cannot wait for a car's process: " + call_failed("waitpid"));
    if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
    return {false, WEXITSTATUS(status)};
}

void send_to_file(int stream, const std::filesystem::path& file, DriveRecord& rec) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail_car(rec, file.string() + ": cannot create log file: " + std::strerror(errno));
    if (dup2(fd, stream) < 0) fail_car(rec, file.string() + ": cannot write the log there: " + call_failed("dup2"));
    close(fd);
}

void end_car_process() { _exit(0); }

}  // namespace karvona::host::detail

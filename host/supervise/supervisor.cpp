// One child process per car. The child puts itself in a process group of
// its own, sends its standard output and error to the car's logs, moves
// into the car's folder and drives (drive.h), recording into memory it
// shares with the host. The host waits on a self-pipe that SIGCHLD and the
// stop signals write to, waking at least every kPollInterval to run the
// watchdog: a call whose counter has not moved for --call-timeout seconds,
// or a car driving longer than --wall-timeout, has its whole process group
// killed. A child's group is killed when it ends, too, so processes a
// plug-in started do not outlive its car.
#include "supervisor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "drive/drive.h"
#include "drive/telemetry_rows.h"
#include "watchdog.h"

#include <fcntl.h>
#include <poll.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace karvona::host::detail {

namespace {

using Clock = Watchdog::Clock;

constexpr int kPollInterval = 20;  // milliseconds
constexpr double kGrace = 0.2;     // seconds a car told to end may take to flush its output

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

// The host's handlers for the time of a batch; the previous ones come back after.
class SignalWatch {
public:
    SignalWatch() {
        if (g_wake[0] < 0) {
            if (pipe(g_wake) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
            for (int fd : g_wake) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
        g_stop = 0;
        install(SIGCHLD, wake, old_child_);
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) install(kStopSignals[i], on_stop, old_stop_[i]);
    }
    ~SignalWatch() {
        sigaction(SIGCHLD, &old_child_, nullptr);
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &old_stop_[i], nullptr);
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    static void wait(int milliseconds) {
        pollfd p{g_wake[0], POLLIN, 0};
        poll(&p, 1, milliseconds);
        char drain[64];
        while (read(g_wake[0], drain, sizeof drain) > 0) {
        }
    }

private:
    static void install(int signal, void (*handler)(int), struct sigaction& old) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, &old);
    }
    struct sigaction old_child_ {};
    struct sigaction old_stop_[std::size(kStopSignals)]{};
};

// In the child: what the plug-in printed before a crash (or before the
// watchdog ended it) reaches its log.
void on_fatal_signal(int signal) {
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    (void)std::signal(signal, SIG_DFL);
    (void)raise(signal);
}

[[noreturn]] void child_fail(DriveRecord& rec, const std::string& message) {
    const std::size_t n = std::min(sizeof rec.error - 1, message.size());
    std::memcpy(rec.error, message.data(), n);
    rec.error[n] = '\0';
    rec.load_failed = 1;
    rec.call.store(static_cast<int>(Call::Done));
    _exit(0);
}

void redirect(int target, const fs::path& file, DriveRecord& rec) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) child_fail(rec, file.string() + ": cannot create log file: " + std::strerror(errno));
    dup2(fd, target);
    close(fd);
}

fs::path absolute_or_empty(const fs::path& p) {
    if (p.empty()) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

[[noreturn]] void child_main(const CarJob& job, DriveBlock& block, std::uint64_t log_limit, pid_t host) {
    setpgid(0, 0);
#if defined(__linux__)
    // A host killed outright (SIGKILL) cannot end its cars: the kernel does.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != host) _exit(0);
#else
    (void)host;
#endif
    DriveRecord& rec = block.record();
    // The host's handlers are not the car's.
    (void)std::signal(SIGCHLD, SIG_DFL);
    for (int s : kStopSignals) (void)std::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    close(g_wake[0]);
    close(g_wake[1]);

    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);

    const CarPlan& car = *job.car;
    const fs::path load_from = absolute_or_empty(car.load_from);
    const fs::path telemetry = absolute_or_empty(car.telemetry);
    std::error_code ec;
    if (!telemetry.empty()) fs::create_directories(telemetry.parent_path(), ec);
    if (!car.folder.empty()) {
        fs::create_directories(car.folder, ec);
        if (ec) child_fail(rec, car.folder.string() + ": cannot create the car's folder: " + ec.message());
        redirect(STDOUT_FILENO, car.stdout_log, rec);
        redirect(STDERR_FILENO, car.stderr_log, rec);
        if (car.load_from != car.file) {
            fs::copy_file(car.file, car.load_from, fs::copy_options::overwrite_existing, ec);
            if (ec) child_fail(rec, car.load_from.string() + ": cannot copy the plug-in: " + ec.message());
        }
        if (chdir(car.folder.c_str()) != 0)
            child_fail(rec, car.folder.string() + ": cannot enter the car's folder: " + std::strerror(errno));
    }

    // From here on every file the car writes is held to the log limit.
    if (log_limit > 0) {
        // Past the limit a write fails (EFBIG) instead of ending the car.
        const rlimit size{static_cast<rlim_t>(log_limit), static_cast<rlim_t>(log_limit)};
        (void)std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &size);
    }

    // Crash handlers run on a stack of their own, so a stack overflow is reported too.
    static char crash_stack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = crash_stack;
    stack.ss_size = sizeof crash_stack;
    sigaltstack(&stack, nullptr);
    // SIGTERM is how the watchdog ends a stuck car: flush, then end by it.
    for (int s : kFlushSignals) {
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        sigaction(s, &action, nullptr);
    }

    drive_car(*job.race, car, load_from, telemetry, block);
    if (load_from != car.file) {
        ec.clear();
        fs::remove(load_from, ec);
    }
    (void)std::fflush(stdout);
    _exit(0);
}

struct Running {
    std::size_t job = 0;
    pid_t pid = -1;
    std::unique_ptr<DriveBlock> block;
    Watchdog watchdog;
    // Set when the watchdog has found the car hung or out of time and asked
    // it to end (SIGTERM, so that it flushes what it printed).
    Ending::Kind verdict = Ending::Exited;
    Clock::time_point warned;
};

class Supervisor {
public:
    Supervisor(const std::vector<CarJob>& cars, const BatchOptions& options,
               const std::function<void(const CarsStatus&)>& tick)
        : cars_(cars), options_(options), tick_(tick), results_(cars.size()) {
        status_.ended.assign(cars.size(), false);
        status_.running.assign(cars.size(), false);
    }

    std::vector<CarResult> run() {
        SignalWatch signals;
        const unsigned jobs = options_.jobs == 0 ? default_jobs() : options_.jobs;
        std::size_t next = 0;
        while (next < cars_.size() || !running_.empty()) {
            if (g_stop != 0) stop();
            while (next < cars_.size() && running_.size() < jobs) start(next++);
            if (tick_) tick_(status_);
            if (running_.empty()) continue;
            SignalWatch::wait(kPollInterval);
            for (std::size_t i = 0; i < running_.size();) {
                if (check(running_[i])) {
                    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
        }
        if (tick_) tick_(status_);
        return std::move(results_);
    }

private:
    void start(std::size_t index) {
        const CarJob& job = cars_[index];
        Running r;
        r.job = index;
        r.block = std::make_unique<DriveBlock>(car_block(*job.race, !job.car->telemetry.empty()));
        (void)std::fflush(stdout);
        (void)std::fflush(stderr);
        const pid_t host = getpid();
        // This car's block only: the blocks of the cars already running are
        // not inherited, so no car can reach another's record.
        r.block->inherit(true);
        r.pid = fork();
        if (r.pid == 0) child_main(job, *r.block, options_.supervision.log_limit, host);
        r.block->inherit(false);
        if (r.pid < 0) {
            Ending ending;
            ending.kind = Ending::NotStarted;
            ending.reason = std::string("cannot start a process for this car: ") + std::strerror(errno);
            results_[index] = car_result(*job.race, *job.car, *r.block, ending, 0);
            status_.ended[index] = true;
            return;
        }
        setpgid(r.pid, r.pid);  // also here: the group must exist before the host may kill it
        r.watchdog.start();
        status_.running[index] = true;
        running_.push_back(std::move(r));
    }

    // True when the car has ended (and its result is in).
    bool check(Running& r) {
        siginfo_t info{};
        // WNOWAIT: the child stays a zombie, so its process group cannot be
        // reused before it is killed.
        if (waitid(P_PID, static_cast<id_t>(r.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == r.pid)
            return end(r, r.verdict);
        if (r.verdict != Ending::Exited) return Watchdog::seconds_since(r.warned) > kGrace && end(r, r.verdict);
        const Ending::Kind verdict =
            r.watchdog.verdict(r.block->record(), options_.supervision, cars_[r.job].race->max_steps);
        if (verdict != Ending::Exited) warn(r, verdict);
        return false;
    }

    // The car is to end: SIGTERM first, whose handler in the child flushes
    // what the stuck call printed; its whole group is killed when it has
    // ended, or after kGrace seconds.
    static void warn(Running& r, Ending::Kind verdict) {
        r.verdict = verdict;
        r.warned = Clock::now();
        kill(r.pid, SIGTERM);
    }

    bool end(Running& r, Ending::Kind why) {
        kill(-r.pid, SIGKILL);  // the whole group: what the plug-in started goes too
        int status = 0;
        while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
        }
        Ending ending;
        ending.kind = why;
        ending.wall_timeout = options_.supervision.wall_timeout;
        if (why == Ending::Exited) {  // on its own terms, not told to by the watchdog
            if (WIFSIGNALED(status)) {
                ending.kind = Ending::Signalled;
                ending.code = WTERMSIG(status);
            } else {
                ending.code = WEXITSTATUS(status);
            }
        }
        const CarJob& job = cars_[r.job];
        remove_copy(*job.car);
        finish_logs(*job.car, options_.supervision.log_limit);
        results_[r.job] = car_result(*job.race, *job.car, *r.block, ending, options_.supervision.log_limit);
        status_.running[r.job] = false;
        status_.ended[r.job] = true;
        return true;
    }

    [[noreturn]] void stop() {
        const int signal = g_stop;
        for (Running& r : running_) kill(-r.pid, SIGKILL);
        for (Running& r : running_) {
            int status = 0;
            while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
            }
            remove_copy(*cars_[r.job].car);
        }
        running_.clear();
        throw Interrupted(signal);
    }

    const std::vector<CarJob>& cars_;
    const BatchOptions& options_;
    const std::function<void(const CarsStatus&)>& tick_;
    std::vector<CarResult> results_;
    std::vector<Running> running_;
    CarsStatus status_;
};

}  // namespace

std::vector<CarResult> supervise(const std::vector<CarJob>& cars, const BatchOptions& options,
                                 const std::function<void(const CarsStatus&)>& tick) {
    return Supervisor(cars, options, tick).run();
}

}  // namespace karvona::host::detail

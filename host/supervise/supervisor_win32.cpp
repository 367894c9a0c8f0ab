// One child process per car on Windows, where there is no fork. The host
// starts its own program again (kDriveCarArgument) with the handles of two
// file mappings on the paging file, inherited by that child only: the car's
// plan, written as bytes, and the car's DriveBlock. The child sends its
// standard output and error to the car's logs, moves into the car's folder
// and drives (drive.h). Each child runs in a job object that kills its
// processes when the job is closed, so what a plug-in started dies with its
// car and with the host. The host waits on the process handles, waking at
// least every kPollInterval to run the watchdog on the record's call
// counter; a hung car or one out of time is ended with its whole job.
//
// A child's unhandled exception ends it with the exception's code as its
// exit status (no error dialog); the host names the fault from it.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <memory>
#include <string>

#include "drive/drive.h"
#include "karvona/host/car_process.h"
#include "plan_codec.h"
#include "supervisor.h"
#include "watchdog.h"

namespace fs = std::filesystem;

namespace karvona::host {

namespace detail {

namespace {

// A file mapping of the paging file, mapped whole; closed with the object.
class SharedBytes {
public:
    explicit SharedBytes(std::size_t size) {
        const auto wide = static_cast<std::uint64_t>(size);
        handle_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(wide >> 32),
                                     static_cast<DWORD>(wide), nullptr);
        if (handle_ == nullptr) throw std::bad_alloc();
        view_ = MapViewOfFile(handle_, FILE_MAP_ALL_ACCESS, 0, 0, size);
        if (view_ == nullptr) {
            CloseHandle(handle_);
            throw std::bad_alloc();
        }
    }
    ~SharedBytes() {
        UnmapViewOfFile(view_);
        CloseHandle(handle_);
    }
    SharedBytes(const SharedBytes&) = delete;
    SharedBytes& operator=(const SharedBytes&) = delete;
    HANDLE handle() const { return handle_; }
    char* data() const { return static_cast<char*>(view_); }

private:
    HANDLE handle_ = nullptr;
    void* view_ = nullptr;
};

std::string last_error_text() {
    const DWORD code = GetLastError();
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
}

std::wstring own_program() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) throw std::runtime_error("cannot find its own program: " + last_error_text());
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

constexpr DWORD kPollInterval = 20;  // milliseconds

struct Running {
    std::size_t job = 0;
    std::unique_ptr<DriveBlock> block;
    std::unique_ptr<SharedBytes> plan;
    HANDLE process = nullptr;
    HANDLE group = nullptr;  // the job object
    Watchdog watchdog;
    Ending::Kind verdict = Ending::Exited;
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
        program_ = own_program();
        const unsigned asked = options_.jobs == 0 ? default_jobs() : options_.jobs;
        const std::size_t jobs = std::min<std::size_t>(asked, MAXIMUM_WAIT_OBJECTS);
        std::size_t next = 0;
        while (next < cars_.size() || !running_.empty()) {
            while (next < cars_.size() && running_.size() < jobs) start(next++);
            if (tick_) tick_(status_);
            if (running_.empty()) continue;
            std::vector<HANDLE> handles;
            for (const Running& r : running_) handles.push_back(r.process);
            WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, kPollInterval);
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
    void fail_start(std::size_t index, Running& r, const std::string& why) {
        if (r.group != nullptr) CloseHandle(r.group);
        Ending ending;
        ending.kind = Ending::NotStarted;
        ending.reason = "cannot start a process for this car: " + why;
        results_[index] = car_result(*cars_[index].race, *cars_[index].car, *r.block, ending, 0);
        status_.ended[index] = true;
    }

    void start(std::size_t index) {
        const CarJob& job = cars_[index];
        Running r;
        r.job = index;
        r.block = std::make_unique<DriveBlock>(car_block(*job.race, !job.car->telemetry.empty()));
        const std::string bytes = plan_bytes(*job.race, *job.car);
        r.plan = std::make_unique<SharedBytes>(sizeof(std::uint64_t) + bytes.size());
        const auto size = static_cast<std::uint64_t>(bytes.size());
        std::memcpy(r.plan->data(), &size, sizeof size);
        std::memcpy(r.plan->data() + sizeof size, bytes.data(), bytes.size());

        r.group = CreateJobObjectW(nullptr, nullptr);
        if (r.group == nullptr) return fail_start(index, r, last_error_text());
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        SetInformationJobObject(r.group, JobObjectExtendedLimitInformation, &limits, sizeof limits);

        const HANDLE shared[] = {r.plan->handle(), r.block->mapping()};
        std::wstring command = L"\"" + program_ + L"\" --drive-car";
        for (HANDLE h : shared)
            command += L" " + std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h)));
        // Only this child inherits the two mappings: the host starts its
        // children one at a time from this thread.
        for (HANDLE h : shared) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        (void)std::fflush(stdout);
        (void)std::fflush(stderr);
        const BOOL made = CreateProcessW(program_.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                         nullptr, nullptr, &startup, &info);
        const std::string why = made ? std::string() : last_error_text();
        for (HANDLE h : shared) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
        if (!made) return fail_start(index, r, why);
        if (!AssignProcessToJobObject(r.group, info.hProcess)) {
            const std::string assign_why = last_error_text();
            TerminateProcess(info.hProcess, 1);
            WaitForSingleObject(info.hProcess, INFINITE);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
            return fail_start(index, r, assign_why);
        }
        ResumeThread(info.hThread);
        CloseHandle(info.hThread);
        r.process = info.hProcess;
        r.watchdog.start();
        status_.running[index] = true;
        running_.push_back(std::move(r));
    }

    // True when the car has ended (and its result is in).
    bool check(Running& r) {
        if (WaitForSingleObject(r.process, 0) == WAIT_OBJECT_0) return end(r);
        r.verdict = r.watchdog.verdict(r.block->record(), options_.supervision, cars_[r.job].race->max_steps);
        return r.verdict != Ending::Exited && end(r);
    }

    bool end(Running& r) {
        // The whole job: what the plug-in started goes too.
        TerminateJobObject(r.group, 1);
        WaitForSingleObject(r.process, INFINITE);
        DWORD status = 0;
        GetExitCodeProcess(r.process, &status);
        CloseHandle(r.process);
        CloseHandle(r.group);
        Ending ending;
        ending.kind = r.verdict;
        ending.wall_timeout = options_.supervision.wall_timeout;
        ending.code = static_cast<int>(status);
        // On its own terms: an exception's code (0xC...) says what ended it.
        if (r.verdict == Ending::Exited && status >= 0xC0000000u) ending.kind = Ending::Signalled;
        const CarJob& job = cars_[r.job];
        remove_copy(*job.car);
        finish_logs(*job.car, options_.supervision.log_limit);
        results_[r.job] = car_result(*job.race, *job.car, *r.block, ending, options_.supervision.log_limit);
        status_.running[r.job] = false;
        status_.ended[r.job] = true;
        return true;
    }

    const std::vector<CarJob>& cars_;
    const BatchOptions& options_;
    const std::function<void(const CarsStatus&)>& tick_;
    std::vector<CarResult> results_;
    std::vector<Running> running_;
    CarsStatus status_;
    std::wstring program_;
};

// In the car's process: a fault ends it with its code, after what the
// plug-in printed has reached its log.
LONG WINAPI on_unhandled(EXCEPTION_POINTERS* fault) {
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

[[noreturn]] void child_fail(DriveRecord& rec, const std::string& message) {
    const std::size_t n = std::min(sizeof rec.error - 1, message.size());
    std::memcpy(rec.error, message.data(), n);
    rec.error[n] = '\0';
    rec.load_failed = 1;
    rec.call.store(static_cast<int>(Call::Done));
    (void)std::fflush(stdout);
    ExitProcess(0);
}

// The C runtime's descriptor and the Windows standard handle both go to `file`.
void redirect(int target, DWORD std_handle, const fs::path& file, DriveRecord& rec) {
    const int fd = _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
    if (fd < 0) child_fail(rec, file.string() + ": cannot create log file: " + std::strerror(errno));
    _dup2(fd, target);
    _close(fd);
    SetStdHandle(std_handle, reinterpret_cast<HANDLE>(_get_osfhandle(target)));
}

fs::path absolute_or_empty(const fs::path& p) {
    if (p.empty()) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

HANDLE handle_from(const char* text) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(text, nullptr, 10)));
}

}  // namespace

std::vector<CarResult> supervise(const std::vector<CarJob>& cars, const BatchOptions& options,
                                 const std::function<void(const CarsStatus&)>& tick) {
    return Supervisor(cars, options, tick).run();
}

}  // namespace detail

int drive_car_process(const char* plan_handle, const char* block_handle) {
    using namespace detail;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(on_unhandled);

    const HANDLE plan_mapping = handle_from(plan_handle);
    const char* plan_view = static_cast<const char*>(MapViewOfFile(plan_mapping, FILE_MAP_READ, 0, 0, 0));
    if (plan_view == nullptr) return 1;
    std::uint64_t size = 0;
    std::memcpy(&size, plan_view, sizeof size);
    const RacePlan race = read_plan(plan_view + sizeof size, static_cast<std::size_t>(size));
    UnmapViewOfFile(plan_view);
    CloseHandle(plan_mapping);
    const CarPlan& car = race.cars.front();
    DriveBlock block(car_block(race, !car.telemetry.empty()), handle_from(block_handle));
    DriveRecord& rec = block.record();

    const fs::path load_from = absolute_or_empty(car.load_from);
    const fs::path telemetry = absolute_or_empty(car.telemetry);
    std::error_code ec;
    if (!telemetry.empty()) fs::create_directories(telemetry.parent_path(), ec);
    if (!car.folder.empty()) {
        fs::create_directories(car.folder, ec);
        if (ec) child_fail(rec, car.folder.string() + ": cannot create the car's folder: " + ec.message());
        redirect(1, STD_OUTPUT_HANDLE, car.stdout_log, rec);
        redirect(2, STD_ERROR_HANDLE, car.stderr_log, rec);
        if (car.load_from != car.file) {
            fs::copy_file(car.file, car.load_from, fs::copy_options::overwrite_existing, ec);
            if (ec) child_fail(rec, car.load_from.string() + ": cannot copy the plug-in: " + ec.message());
        }
        fs::current_path(car.folder, ec);
        if (ec) child_fail(rec, car.folder.string() + ": cannot enter the car's folder: " + ec.message());
    }

    drive_car(race, car, load_from, telemetry, block);
    if (load_from != car.file) {
        ec.clear();
        fs::remove(load_from, ec);
    }
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    return 0;
}

}  // namespace karvona::host

// Cars' processes on Windows, where there is no fork. The host starts its
// own program again (--drive-car) with the handles of three file mappings on
// the paging file, inherited by that child only: the car's plan, written as
// bytes (plan_codec.h), the car's DriveBlock and its race's waypoints (a
// handle that maps them for reading only). The child sends its
// standard output and error to the car's logs, moves into the car's folder
// and drives (drive.h). Each child runs in a job object that kills its
// processes when the job is closed, so what a plug-in started dies with its
// car and with the host. The host waits on the process handles.
//
// A child's unhandled exception ends it with the exception's code as its
// exit status (no error dialog); the host names the fault from it.
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <iterator>
#include <memory>
#include <string>

#include "car_setup.h"
#include "drive/guarded_object.h"
#include "karvona/host/car_process.h"
#include "race/plan_codec.h"
#include "process.h"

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
        guarded_mapping().guard_or_say(handle_, "the memory the host shares with them");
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

// The child's copy of both mappings: inherited only while it is created.
class InheritedFor {
public:
    InheritedFor(const HANDLE* handles, std::size_t count) : handles_(handles), count_(count) {
        for (std::size_t i = 0; i < count_; ++i)
            if (!SetHandleInformation(handles_[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
                throw StartFailed("SetHandleInformation: " + last_error_text());
    }
    ~InheritedFor() {
        for (std::size_t i = 0; i < count_; ++i) (void)SetHandleInformation(handles_[i], HANDLE_FLAG_INHERIT, 0);
    }
    InheritedFor(const InheritedFor&) = delete;
    InheritedFor& operator=(const InheritedFor&) = delete;

private:
    const HANDLE* handles_;
    std::size_t count_;
};

// In the car's process: a fault ends it with its code, after what the
// plug-in printed has reached its log.
LONG WINAPI on_unhandled(EXCEPTION_POINTERS* fault) {
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

HANDLE handle_from(const char* text) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(text, nullptr, 10)));
}

}  // namespace

struct ProcessSession::State {
    std::wstring program;
};

namespace {

// The host's own process, guarded for good: its cars are started and
// ended through the handles it holds.
void guard_host() {
    static bool done = false;
    if (done) return;
    done = true;
    guarded_process().guard_or_say(GetCurrentProcess(), "the host's process");
}

}  // namespace

ProcessSession::ProcessSession() : state_(std::make_unique<State>()) {
    state_->program = own_program();
    guard_host();
}

ProcessSession::~ProcessSession() = default;

std::size_t ProcessSession::max_running() const { return MAXIMUM_WAIT_OBJECTS; }

// Processes are started anew, never forked: threads of the host are harmless.
bool ProcessSession::threads_allowed() const { return true; }

int ProcessSession::stop_signal() const { return 0; }

struct CarProcess::Handles {
    std::unique_ptr<SharedBytes> plan;
    HANDLE process = nullptr;
    HANDLE group = nullptr;  // the job object
    bool reaped = false;

    ~Handles() {
        if (process != nullptr) CloseHandle(process);
        if (group != nullptr) CloseHandle(group);
    }
};

void ProcessSession::wait(const std::vector<CarProcess*>& cars, int milliseconds) const {
    std::vector<HANDLE> handles;
    for (const CarProcess* car : cars) handles.push_back(car->handles_->process);
    if (handles.empty()) {
        Sleep(static_cast<DWORD>(milliseconds));
        return;
    }
    if (WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                               static_cast<DWORD>(milliseconds)) == WAIT_FAILED)
        throw std::runtime_error("cannot supervise the cars: WaitForMultipleObjects: " + last_error_text());
}

namespace {

constexpr DWORD kActiveProcesses = 16;  // processes at once in a car's job, the car's own included

// What a car's job may do beyond ending with the car: each process at most
// the memory limit, a few processes at once, nothing of the desktop (other
// windows' handles, the clipboard, system settings, logging off). What this
// system refuses is said once; the car races with the rest.
void limit_job(HANDLE job, std::uint64_t memory_limit) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                              JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
    limits.BasicLimitInformation.ActiveProcessLimit = kActiveProcesses;
    if (memory_limit > 0 && memory_limit <= static_cast<std::uint64_t>(static_cast<SIZE_T>(-1))) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(memory_limit);
    }
    std::string missing;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        missing = "the memory and process limits (" + last_error_text() + ")";
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                             JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                             JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                             JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_WRITECLIPBOARD;
    if (!SetInformationJobObject(job, JobObjectBasicUIRestrictions, &ui, sizeof ui))
        missing += (missing.empty() ? "" : ", ") + std::string("the desktop restrictions (") + last_error_text() + ")";
    static bool said = false;
    if (!said && !missing.empty()) {
        said = true;
        (void)std::fprintf(stderr, "karvona-race: note: the cars race without %s\n", missing.c_str());
    }
}

}  // namespace

CarProcess::CarProcess(const ProcessSession& session, const CarJob& job, DriveBlock& block,
                       const WaypointWindow& window, const Supervision& supervision)
    : handles_(std::make_unique<Handles>()) {
    Handles& h = *handles_;
    const std::string bytes = plan_bytes(*job.race, *job.car);
    h.plan = std::make_unique<SharedBytes>(sizeof(std::uint64_t) + bytes.size());
    const auto size = static_cast<std::uint64_t>(bytes.size());
    std::memcpy(h.plan->data(), &size, sizeof size);
    std::memcpy(h.plan->data() + sizeof size, bytes.data(), bytes.size());

    h.group = CreateJobObjectW(nullptr, nullptr);
    if (h.group == nullptr) throw StartFailed("CreateJobObject: " + last_error_text());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(h.group, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        throw StartFailed("SetInformationJobObject: " + last_error_text());
    limit_job(h.group, supervision.memory_limit);

    const HANDLE shared[] = {h.plan->handle(), static_cast<HANDLE>(block.mapping()),
                             static_cast<HANDLE>(window.mapping())};
    const std::wstring& program = session.state_->program;
    std::wstring command = L"\"" + program + L"\" --drive-car";
    for (HANDLE s : shared)
        command += L" " + std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(s)));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    {
        // Only this child inherits the three mappings: the host starts its
        // children one at a time from this thread.
        const InheritedFor inherited(shared, std::size(shared));
        // Other cars may not open this one's process either.
        SECURITY_ATTRIBUTES process_security{sizeof(SECURITY_ATTRIBUTES), guarded_process().descriptor(), FALSE};
        if (!CreateProcessW(program.c_str(), command.data(), &process_security, nullptr, TRUE, CREATE_SUSPENDED,
                            nullptr, nullptr, &startup, &info)) {
            // Out of a quota (a job's process limit) or of the system's
            // resources for now: a later start may succeed.
            const DWORD error = GetLastError();
            const bool for_now = error == ERROR_NOT_ENOUGH_QUOTA || error == ERROR_NO_SYSTEM_RESOURCES;
            throw StartFailed(last_error_text(), for_now);
        }
    }
    h.process = info.hProcess;
    const auto fail = [&](const char* call) {
        const std::string why = std::string(call) + ": " + last_error_text();
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        h.reaped = true;
        throw StartFailed(why);
    };
    if (!AssignProcessToJobObject(h.group, info.hProcess)) fail("AssignProcessToJobObject");
    if (ResumeThread(info.hThread) == static_cast<DWORD>(-1)) fail("ResumeThread");
    CloseHandle(info.hThread);
}

CarProcess::~CarProcess() {
    if (handles_->reaped) return;
    kill_group();
    WaitForSingleObject(handles_->process, INFINITE);
}

bool CarProcess::ended() { return WaitForSingleObject(handles_->process, 0) != WAIT_TIMEOUT; }

// Started in the constructor, or not made at all.
bool CarProcess::started() { return true; }

// No request a stuck car could answer: it is ended at once.
bool CarProcess::ask_to_end() { return false; }

// The whole job: what the plug-in started goes too.
void CarProcess::kill_group() { (void)TerminateJobObject(handles_->group, 1); }

ProcessEnd CarProcess::reap() {
    kill_group();
    WaitForSingleObject(handles_->process, INFINITE);
    handles_->reaped = true;
    DWORD status = 0;
    if (!GetExitCodeProcess(handles_->process, &status))
        throw std::runtime_error("cannot wait for a car's process: GetExitCodeProcess: " + last_error_text());
    // An exception's code (0xC...) says what ended it.
    return {status >= 0xC0000000u, static_cast<int>(status)};
}

// The C runtime's descriptor and the Windows standard handle both go to `file`.
void send_to_file(int stream, const fs::path& file, DriveRecord& rec) {
    const int fd = _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
    if (fd < 0) fail_car(rec, file.string() + ": cannot create log file: " + std::strerror(errno));
    if (_dup2(fd, stream) != 0) fail_car(rec, file.string() + ": cannot write the log there: " + call_failed("_dup2"));
    _close(fd);
    const DWORD which = stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    if (!SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(stream))))
        fail_car(rec, file.string() + ": cannot write the log there: SetStdHandle: " + last_error_text());
}

void end_car_process() {
    (void)std::fflush(stdout);
    ExitProcess(0);
}

}  // namespace detail

int drive_car_process(const char* plan_handle, const char* block_handle, const char* window_handle) {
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
    const WaypointWindow window(race, handle_from(window_handle));
    const CarFiles files = set_up_car(car, block.record());
    drive_then_clean_up(race, car, files, block, window);
    return 0;
}

}  // namespace karvona::host

#include "drive_record.h"

#include "guarded_object.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace karvona::host::detail {

namespace {

// Calls that printed whose place in the log is kept for the replay page;
// lines printed after that many are not placed.
constexpr std::size_t kPrintedMarks = 16384;

std::size_t align(std::size_t n) { return (n + 63) & ~std::size_t{63}; }
std::uint64_t align_wide(std::uint64_t n) { return (n + 63) & ~std::uint64_t{63}; }

// What the block of a drive of up to `steps` steps needed, and why it was not had.
[[noreturn]] void block_unavailable(std::uint64_t bytes, long steps, const std::string& why) {
    throw std::runtime_error("cannot reserve " + std::to_string(bytes) + " bytes for the record of a drive of " +
                             std::to_string(steps) + " steps: " + why);
}

}  // namespace

const char* call_name(Call call) {
    switch (call) {
        case Call::Starting:
            return "starting";
        case Call::Loading:
            return "loading";
        case Call::GetDescription:
            return "GetDescription";
        case Call::Init:
            return "Init";
        case Call::SetParameter:
            return "SetParameter";
        case Call::Reset:
            return "Reset";
        case Call::GetTuningParameters:
            return "GetTuningParameters";
        case Call::Progress:
            return "Progress";
        case Call::GetDebugChannel:
            return "GetDebugChannel";
        case Call::Cleanup:
            return "Cleanup";
        case Call::Unloading:
            return "unloading";
        case Call::Done:
            return "done";
    }
    return "?";
}

std::string call_phrase(Call call) {
    switch (call) {
        case Call::Starting:
        case Call::Loading:
        case Call::Unloading:
            return std::string("while ") + call_name(call);
        case Call::Done:
            return "after its race";
        default:
            return std::string("in ") + call_name(call);
    }
}

BlockShape car_block(const RacePlan& race, bool telemetry) {
    BlockShape shape;
    shape.laps = race.laps;
    shape.max_steps = race.max_steps;
    shape.outputs = true;
    shape.debug_rows = telemetry;
    shape.shown = race.keep_trace;
    return shape;
}

BlockShape host_block(const RacePlan& race) {
    BlockShape shape;
    shape.laps = race.laps;
    shape.max_steps = race.max_steps;
    shape.trace = race.keep_trace;
    shape.shared = false;
    return shape;
}

std::size_t DriveBlock::layout(const BlockShape& shape) {
    const auto steps = static_cast<std::size_t>(shape.max_steps > 0 ? shape.max_steps : 0);
    lap_capacity_ = static_cast<std::size_t>(shape.laps > 0 ? shape.laps : 1);
    output_capacity_ = shape.outputs ? steps : 0;
    trace_capacity_ = shape.trace ? steps : 0;
    sector_capacity_ = 3 * lap_capacity_;
    debug_capacity_ = shape.shown || shape.debug_rows ? steps : 0;
    printed_capacity_ = shape.shown ? kPrintedMarks : 0;
    // Counted in 64 bits: a long race's output log and trace can pass what a
    // 32-bit process can address (places() then counts in size_t safely).
    using U = std::uint64_t;
    const U bytes =
        align_wide(U{sizeof(DriveRecord)}) + align_wide(U{lap_capacity_} * sizeof(double)) +
        align_wide(U{sector_capacity_} * sizeof(SectorTime)) + align_wide(U{output_capacity_} * sizeof(StepOutputs)) +
        align_wide(U{trace_capacity_} * sizeof(TelemetryRow)) + align_wide(U{debug_capacity_} * sizeof(DebugRow)) +
        align_wide(U{printed_capacity_} * sizeof(PrintedUpTo));
    if (bytes > static_cast<U>(std::numeric_limits<std::ptrdiff_t>::max()))
        block_unavailable(bytes, shape.max_steps, "more than this process can address");
    return static_cast<std::size_t>(bytes);
}

void DriveBlock::place(bool fresh) {
    const std::size_t laps_at = align(sizeof(DriveRecord));
    const std::size_t sectors_at = laps_at + align(lap_capacity_ * sizeof(double));
    const std::size_t outputs_at = sectors_at + align(sector_capacity_ * sizeof(SectorTime));
    const std::size_t trace_at = outputs_at + align(output_capacity_ * sizeof(StepOutputs));
    const std::size_t debug_at = trace_at + align(trace_capacity_ * sizeof(TelemetryRow));
    const std::size_t printed_at = debug_at + align(debug_capacity_ * sizeof(DebugRow));
    char* base = static_cast<char*>(memory_);
    record_ = fresh ? new (base) DriveRecord() : reinterpret_cast<DriveRecord*>(base);
    lap_times_ = reinterpret_cast<double*>(base + laps_at);
    sectors_ = reinterpret_cast<SectorTime*>(base + sectors_at);
    outputs_ = reinterpret_cast<StepOutputs*>(base + outputs_at);
    trace_ = reinterpret_cast<TelemetryRow*>(base + trace_at);
    debug_rows_ = reinterpret_cast<DebugRow*>(base + debug_at);
    printed_ = reinterpret_cast<PrintedUpTo*>(base + printed_at);
}

#if defined(_WIN32)

// Shared with the car's process through a file mapping on the paging file; zero-filled.
DriveBlock::DriveBlock(const BlockShape& shape) {
    size_ = layout(shape);
    const auto size = static_cast<std::uint64_t>(size_);
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                  static_cast<DWORD>(size), nullptr);
    if (mapping_ == nullptr) block_unavailable(size_, shape.max_steps, "error " + std::to_string(GetLastError()));
    // Only its own car gets a handle, and none that grants more can be made from it.
    guarded_mapping().guard_or_say(mapping_, "the memory the host shares with them");
    memory_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, size_);
    if (memory_ == nullptr) {
        const DWORD error = GetLastError();
        CloseHandle(mapping_);
        block_unavailable(size_, shape.max_steps, "error " + std::to_string(error));
    }
    place(true);
}

DriveBlock::DriveBlock(const BlockShape& shape, void* mapping) : mapping_(mapping) {
    size_ = layout(shape);
    memory_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, size_);
    if (memory_ == nullptr) throw std::bad_alloc();
    place(false);
}

DriveBlock::~DriveBlock() {
    if (memory_ != nullptr) UnmapViewOfFile(memory_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
}

#else

DriveBlock::DriveBlock(const BlockShape& shape) {
    size_ = layout(shape);
    // Zero-filled; a shared block is shared with the child that drives the
    // car, and with no other: children started later do not inherit it, nor
    // does any child inherit a block of the host's own. On
    // Linux it is a memory file, so that it can be handed to the process
    // that forks the cars (fork_server.h).
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    if (shape.shared) {
        flags = MAP_SHARED | MAP_ANONYMOUS;
#if defined(__linux__)
        fd_ = memfd_create("karvona-car", MFD_CLOEXEC);
        if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
            const int error = errno;
            close_handle();
            block_unavailable(size_, shape.max_steps, std::strerror(error));
        }
        flags = MAP_SHARED;
#endif
    }
    map(flags, shape.max_steps);
    inherit(false);
    place(true);
}

DriveBlock::DriveBlock(const BlockShape& shape, int fd) : fd_(fd) {
    size_ = layout(shape);
    map(MAP_SHARED, shape.max_steps);
    place(false);
}

void DriveBlock::map(int flags, long max_steps) {
    memory_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, flags, fd_, 0);
    if (memory_ != MAP_FAILED) return;
    const int error = errno;
    memory_ = nullptr;
    close_handle();
    block_unavailable(size_, max_steps, std::strerror(error));
}

void DriveBlock::close_handle() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void DriveBlock::inherit(bool inherited) {
#if defined(MADV_DONTFORK)
    (void)madvise(memory_, size_, inherited ? MADV_DOFORK : MADV_DONTFORK);
#else
    (void)inherited;
#endif
}

DriveBlock::~DriveBlock() {
    close_handle();
    if (memory_ == nullptr) return;
    record_->~DriveRecord();
    munmap(memory_, size_);
}

#endif

}  // namespace karvona::host::detail

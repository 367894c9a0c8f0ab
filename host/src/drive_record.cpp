/*
 * Turns the stages of a plug-in's life into words for messages, and lays out the single memory
 * block that holds one drive's results. The constructor fixes the capacities, places the regions
 * one behind another and keeps a pointer to each; the destructor gives the block back whole. The
 * trace and telemetry regions are empty unless asked for.
 */
#include "drive_record.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

namespace karvona::host::detail {

namespace {

constexpr std::size_t kTelemetryBuffer = std::size_t{256} << 10;

// Rounds n up to a multiple of 64: 0 stays 0, 1 and 64 give 64, 65 gives 128.
std::size_t align(std::size_t n) { return (n + 63) & ~std::size_t{63}; }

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
        case Call::Reset:
            return "Reset";
        case Call::GetTuningParameters:
            return "GetTuningParameters";
        case Call::Progress:
            return "Progress";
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

DriveBlock::DriveBlock(int laps, long max_steps, bool keep_trace, bool telemetry) {
    lap_capacity_ = static_cast<std::size_t>(laps > 0 ? laps : 1);
    trace_capacity_ = keep_trace ? static_cast<std::size_t>(max_steps > 0 ? max_steps : 0) : 0;
    telemetry_capacity_ = telemetry ? kTelemetryBuffer : 0;
    // Three sector times for each lap, so 5 laps need room for 15.
    sector_capacity_ = 3 * lap_capacity_;
    const std::size_t laps_at = align(sizeof(DriveRecord));
    const std::size_t sectors_at = laps_at + align(lap_capacity_ * sizeof(double));
    const std::size_t trace_at = sectors_at + align(sector_capacity_ * sizeof(SectorTime));
    // An unused trace takes no room: its region then starts where the telemetry does.
    const std::size_t telemetry_at = trace_at + align(trace_capacity_ * sizeof(TelemetryRow));
    size_ = telemetry_at + telemetry_capacity_;
#if defined(_WIN32)
    memory_ = std::calloc(1, size_);
    if (memory_ == nullptr) throw std::bad_alloc();
#else
    // Shared with the child that drives the car; zero-filled.
    memory_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory_ == MAP_FAILED) {
        memory_ = nullptr;
        throw std::bad_alloc();
    }
#endif
    char* base = static_cast<char*>(memory_);
    // The record is built in place at offset 0; the arrays behind it start as the zero bytes of
    // the fresh block.
    record_ = new (base) DriveRecord();
    lap_times_ = reinterpret_cast<double*>(base + laps_at);
    sectors_ = reinterpret_cast<SectorTime*>(base + sectors_at);
    trace_ = reinterpret_cast<TelemetryRow*>(base + trace_at);
    telemetry_ = base + telemetry_at;
}

DriveBlock::~DriveBlock() {
    if (memory_ == nullptr) return;
    // Placement new has no matching delete, so the destructor is called by hand while the memory
    // still exists.
    record_->~DriveRecord();
#if defined(_WIN32)
    std::free(memory_);
#else
    munmap(memory_, size_);
#endif
}

}  // namespace karvona::host::detail

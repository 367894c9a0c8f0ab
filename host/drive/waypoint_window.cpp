/*
 * Lays out every lap of a race plus a continuation in one block of memory, fills it once and
 * leaves it readable only, so that several processes can look at the same waypoints. The host's
 * constructor works out the size, fills the block through writable access that it then gives up,
 * and keeps a read-only view or handle. The second constructor maps that block in another process
 * from the handle or descriptor it is given. Both derive the size from the plan instead of passing
 * it along, so they must be given the same race.
 */
#include "waypoint_window.h"

#include "guarded_object.h"

#include <algorithm>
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
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace karvona::host::detail {

namespace {

// A lap count below 1 counts as one lap. With 10,000 waypoints, 1,000 laps and a minimum no larger
// than a lap, this gives 10,000 * 1,000 + 10,000 = 10,010,000.
std::size_t window_count(const RacePlan& race) {
    const std::uint64_t per_lap = race.track.waypoints.size();
    const std::uint64_t tail = std::max<std::uint64_t>(per_lap, KARVONA_MIN_READABLE_WAYPOINTS);
    const std::uint64_t count = per_lap * static_cast<std::uint64_t>(std::max(race.laps, 1)) + tail;
    // Dividing the limit keeps the test itself from overflowing, and a count that passes can be
    // multiplied by sizeof(WAYPOINT) later on.
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(WAYPOINT))
        throw std::runtime_error("cannot reserve the waypoints of a race of " + std::to_string(race.laps) +
                                 " laps: more than this process can address");
    return static_cast<std::size_t>(count);
}

[[noreturn]] void unavailable(std::size_t count, const std::string& why) {
    throw std::runtime_error("cannot reserve " + std::to_string(count * sizeof(WAYPOINT)) + " bytes for the " +
                             std::to_string(count) + " waypoints of the race: " + why);
}

// Lap after lap, then the continuation.
void fill(WAYPOINT* into, std::size_t count, const RacePlan& race) {
    const std::vector<WAYPOINT>& lap = race.track.waypoints;
    // The loop steps by the lap's size, so with an empty lap it would never end. The block then
    // keeps the zeros that fresh pages hold.
    if (lap.empty()) return;
    // With a lap of 4 and a count of 18, copies start at 0, 4, 8, 12 and 16, and the last one
    // takes only 2 waypoints.
    for (std::size_t at = 0; at < count; at += lap.size())
        std::copy_n(lap.begin(), std::min(lap.size(), count - at), into + at);
}

}  // namespace

#if defined(_WIN32)

// A file mapping on the paging file, filled through a view the host then
// drops: what it keeps, and the car's process inherits, is a handle that
// maps it for reading only, and its access list lets no process of the
// user's map it for more.
WaypointWindow::WaypointWindow(const RacePlan& race) : count_(window_count(race)) {
    const auto bytes = static_cast<std::uint64_t>(count_) * sizeof(WAYPOINT);
    // The size is passed as two 32-bit halves, the high one first: 5 GiB is 1 and 1,073,741,824.
    HANDLE full = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                     static_cast<DWORD>(bytes), nullptr);
    if (full == nullptr) unavailable(count_, "error " + std::to_string(GetLastError()));
    // Else a car could duplicate its read-only handle into a writable one.
    guarded_mapping().guard_or_say(full, "the memory the host shares with them");
    void* view = MapViewOfFile(full, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(bytes));
    HANDLE read_only = nullptr;
    if (view != nullptr) {
        fill(static_cast<WAYPOINT*>(view), count_, race);
        UnmapViewOfFile(view);
        if (!DuplicateHandle(GetCurrentProcess(), full, GetCurrentProcess(), &read_only, FILE_MAP_READ, FALSE, 0))
            read_only = nullptr;
    }
    // Read before CloseHandle, which may replace the error of the call that failed.
    const DWORD error = GetLastError();
    CloseHandle(full);
    if (read_only == nullptr) unavailable(count_, "error " + std::to_string(error));
    mapping_ = read_only;
}

WaypointWindow::WaypointWindow(const RacePlan& race, void* mapping) : count_(window_count(race)), mapping_(mapping) {
    waypoints_ = static_cast<const WAYPOINT*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, count_ * sizeof(WAYPOINT)));
    if (waypoints_ == nullptr) throw std::bad_alloc();
}

WaypointWindow::~WaypointWindow() {
    if (waypoints_ != nullptr) UnmapViewOfFile(waypoints_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
}

#else

// Linux: a memory file, filled, then sealed against every write (through
// any mapping or descriptor) and mapped read-only and private. Elsewhere
// private anonymous memory made read-only, which the cars the host forks
// share until one writes.
WaypointWindow::WaypointWindow(const RacePlan& race) : count_(window_count(race)) {
    const std::size_t bytes = count_ * sizeof(WAYPOINT);
#if defined(__linux__)
    fd_ = memfd_create("karvona-waypoints", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    void* memory = MAP_FAILED;
    if (fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(bytes)) == 0)
        memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (memory != MAP_FAILED) {
        fill(static_cast<WAYPOINT*>(memory), count_, race);
        // The kernel refuses F_SEAL_WRITE while a writable shared mapping exists, so the one used
        // for filling has to go first.
        munmap(memory, bytes);
        memory = MAP_FAILED;
        if (fcntl(fd_, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
            memory = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd_, 0);
    }
    if (memory == MAP_FAILED) {
        // Saved before close, which may change errno.
        const int error = errno;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        unavailable(count_, std::strerror(error));
    }
#else
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) unavailable(count_, std::strerror(errno));
    fill(static_cast<WAYPOINT*>(memory), count_, race);
    (void)mprotect(memory, bytes, PROT_READ);
#endif
    waypoints_ = static_cast<const WAYPOINT*>(memory);
    inherit(false);
}

WaypointWindow::WaypointWindow(const RacePlan& race, int fd) : count_(window_count(race)), fd_(fd) {
    void* memory = mmap(nullptr, count_ * sizeof(WAYPOINT), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (memory == MAP_FAILED) {
        // The destructor does not run for a constructor that throws, so the descriptor taken over
        // is closed here.
        close(fd_);
        throw std::bad_alloc();
    }
    waypoints_ = static_cast<const WAYPOINT*>(memory);
}

void WaypointWindow::inherit(bool inherited) const {
#if defined(MADV_DONTFORK)
    (void)madvise(const_cast<WAYPOINT*>(waypoints_), count_ * sizeof(WAYPOINT),
                  inherited ? MADV_DOFORK : MADV_DONTFORK);
#else
    (void)inherited;
#endif
}

WaypointWindow::~WaypointWindow() {
    if (waypoints_ != nullptr) munmap(const_cast<WAYPOINT*>(waypoints_), count_ * sizeof(WAYPOINT));
    if (fd_ >= 0) close(fd_);
}

#endif

}  // namespace karvona::host::detail

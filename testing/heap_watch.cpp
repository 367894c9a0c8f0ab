/*
 * Puts counting and failing versions of the malloc family in front of glibc's own, which do the
 * real work through the __libc_ functions. Both hooks consult the same atomics, since they may run
 * on any thread. A test calls start_watching(), runs the code under study and reads the totals
 * from stop_watching(). Where the hooks are compiled out, the switches still work but the totals
 * stay at zero, so callers ask heap_watch_available() first.
 */
#include "heap_watch.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

std::atomic<bool> watching{false};
std::atomic<bool> failing{false};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};

// Counts one allocation; true when it is to fail.
[[maybe_unused]] bool note_allocation() {
    // Outside a watch nothing fails either, so fail_allocations(true) has no effect until
    // start_watching().
    if (!watching.load(std::memory_order_relaxed)) return false;
    allocations.fetch_add(1, std::memory_order_relaxed);
    // Counted before this check, so allocations that are made to fail are in the total too.
    if (!failing.load(std::memory_order_relaxed)) return false;
    errno = ENOMEM;
    return true;
}

[[maybe_unused]] void note_release(void* p) {
    // Freeing null releases nothing, so it is left out of the count.
    if (p != nullptr && watching.load(std::memory_order_relaxed)) releases.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace karvona::test {

void start_watching() {
    // The totals are cleared before the flag goes up; the other way round, allocations made in
    // between would be wiped out.
    allocations = 0;
    releases = 0;
    watching = true;
}

HeapCounts stop_watching() {
    watching = false;
    // Failing is switched off as well, so the next watch starts with a working allocator.
    failing = false;
    return {allocations.load(), releases.load()};
}

void fail_allocations(bool on) { failing = on; }

}  // namespace karvona::test

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRASSEL_TEST_NO_HEAP_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define DRASSEL_TEST_NO_HEAP_HOOK 1
#endif
#endif

#if !defined(DRASSEL_TEST_NO_HEAP_HOOK) && defined(__GLIBC__)
extern "C" {
// The hooks must call these names: calling malloc from inside malloc would recurse without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) { return note_allocation() ? nullptr : __libc_malloc(size); }
void* calloc(std::size_t n, std::size_t size) { return note_allocation() ? nullptr : __libc_calloc(n, size); }
// A failed realloc leaves the old block untouched, and the caller still owns it. One that succeeds
// counts as one allocation and no release, even if the block moves.
void* realloc(void* p, std::size_t size) { return note_allocation() ? nullptr : __libc_realloc(p, size); }
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return note_allocation() ? nullptr : __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    return note_allocation() ? nullptr : __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    // posix_memalign reports failure through its return value, and *out keeps its old value.
    if (note_allocation()) return ENOMEM;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    note_release(p);
    __libc_free(p);
}
}
namespace karvona::test {
bool heap_watch_available() { return true; }
}  // namespace karvona::test
#else
namespace karvona::test {
bool heap_watch_available() { return false; }
}  // namespace karvona::test
#endif

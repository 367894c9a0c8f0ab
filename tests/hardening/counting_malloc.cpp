/*
 * Puts a counter in front of glibc's malloc, calloc and realloc, which still do the work.
 * start_counting_allocations() clears and opens the count, and stop_counting_allocations() closes
 * and returns it. Without the hooks the count stays at zero, so allocation_counting_available()
 * tells "none seen" from "cannot see".
 */
#include "counting_malloc.h"

#include <atomic>
#include <cstddef>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

[[maybe_unused]] inline void note() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace karvona::test {
void start_counting_allocations() {
    // Cleared before counting starts, so that no early allocation is lost.
    allocations = 0;
    counting = true;
}
long stop_counting_allocations() {
    counting = false;
    return allocations.load();
}
}  // namespace karvona::test

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KARVONA_NO_MALLOC_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define KARVONA_NO_MALLOC_HOOK 1
#endif
#endif

#if !defined(KARVONA_NO_MALLOC_HOOK) && defined(__GLIBC__)
extern "C" {
// Needed to reach the real allocator, as calling malloc here would call the hook again.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
    note();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    note();
    return __libc_realloc(p, size);
}
// Passed straight on, so blocks go back to the allocator they came from.
void free(void* p) { __libc_free(p); }
}
namespace karvona::test {
bool allocation_counting_available() { return true; }
}
#else
namespace karvona::test {
bool allocation_counting_available() { return false; }
}
#endif

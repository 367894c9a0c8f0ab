// Watches the process's heap while switched on: counts allocations and
// releases, and can make allocations fail. The executable that links this
// exports its malloc family, so the plug-ins it loads allocate through it
// too (directly, or through operator new).
#pragma once

namespace karvona::test {

struct HeapCounts {
    long allocations = 0;  // malloc, calloc, realloc and aligned forms
    long releases = 0;     // free of a non-null pointer
};

// Starts counting from zero.
void start_watching();
// Stops counting and returns what was seen since start_watching().
HeapCounts stop_watching();
// While on (and watching), every allocation fails and returns null.
void fail_allocations(bool on);
// False where the allocator cannot be replaced (sanitizer builds, non-glibc).
bool heap_watch_available();

}  // namespace karvona::test

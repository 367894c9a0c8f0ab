// Counts the process's heap allocations while counting is switched on.
// The executable exports its malloc family, so dlopen'ed plug-ins use it too.
#pragma once

namespace karvona::test {
void start_counting_allocations();
// Stops counting and returns the number of malloc/calloc/realloc calls seen.
long stop_counting_allocations();
// False where the allocator cannot be replaced (sanitizer builds).
bool allocation_counting_available();
}  // namespace karvona::test

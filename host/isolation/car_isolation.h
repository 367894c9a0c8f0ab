// What a car's process may do, set in it (POSIX) before its plug-in is
// loaded: no new privileges and no capabilities, an address-space limit, and
// a system-call filter that keeps it from signalling, tracing or reading any
// process but its own group, and from leaving its process group (so that
// killing the group ends everything it started); on Linux, too, writes
// confined to its working directory, the car's folder, and the per-user
// settings folder (Landlock).
#pragma once

#include <cstdint>
#include <string>

namespace karvona::host::detail {

// In the car's process, in its folder, with one thread. `self` is its process id. An empty answer when every
// part was set; otherwise what was not (the car races with the rest).
std::string isolate_car(int self, std::uint64_t memory_limit);

// The name of a system call the filter forbids ("kill"), from its number.
std::string forbidden_call_name(int number);

}  // namespace karvona::host::detail

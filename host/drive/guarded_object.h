#pragma once
// Windows: the security descriptors of the kernel objects the host makes
// for its cars. A car runs as the host's user, so the default descriptor
// would let it open the host's process or duplicate a handle it was given
// with more rights than it was given (a writable handle to the waypoints
// every car of the race reads). These descriptors grant a process of the
// same user only what a car needs; the host keeps the full handles it made.
// A process with the debug privilege (an administrator's) is not held by them.
#if defined(_WIN32)

#include <atomic>

namespace karvona::host::detail {

class GuardedSecurity {
public:
    // `sddl`: the descriptor in the system's descriptor language.
    explicit GuardedSecurity(const wchar_t* sddl);
    ~GuardedSecurity();
    GuardedSecurity(const GuardedSecurity&) = delete;
    GuardedSecurity& operator=(const GuardedSecurity&) = delete;

    // Null when the system could not build it.
    void* descriptor() const { return descriptor_; }
    // Replaces the access list of the object behind `handle` (a handle
    // allowed to change it) by this one; false when it could not.
    bool guard(void* handle) const;
    // guard(), saying once on standard error, naming `what`, when it could not.
    void guard_or_say(void* handle, const char* what) const;

private:
    void* descriptor_ = nullptr;
    mutable std::atomic<bool> said_{false};
};

// For a process (the host's or a car's): wait for it and ask its name.
const GuardedSecurity& guarded_process();
// For a file mapping: map it for reading and ask its size.
const GuardedSecurity& guarded_mapping();

}  // namespace karvona::host::detail

#endif

#include "guarded_object.h"

#if defined(_WIN32)

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

namespace karvona::host::detail {

namespace {

// Everyone (WD) and the object's owner (OW: without it the owner may still
// read and change the list, and so grant itself anything) get the rights
// named; the system (SY) everything. The list is protected: nothing is
// inherited into it.
//   0x101000  SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
//   0x5       SECTION_QUERY | SECTION_MAP_READ
constexpr const wchar_t* kGuardedProcess = L"D:P(A;;0x101000;;;WD)(A;;0x101000;;;OW)(A;;GA;;;SY)";
constexpr const wchar_t* kGuardedMapping = L"D:P(A;;0x5;;;WD)(A;;0x5;;;OW)(A;;GA;;;SY)";

}  // namespace

GuardedSecurity::GuardedSecurity(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR made = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &made, nullptr)) descriptor_ = made;
}

GuardedSecurity::~GuardedSecurity() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
}

bool GuardedSecurity::guard(void* handle) const {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    return descriptor_ != nullptr && GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted) &&
           SetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

void GuardedSecurity::guard_or_say(void* handle, const char* what) const {
    if (!guard(handle) && !said_.exchange(true))
        (void)std::fprintf(stderr, "karvona-race: note: the cars race without guarding %s\n", what);
}

const GuardedSecurity& guarded_process() {
    static const GuardedSecurity security(kGuardedProcess);
    return security;
}

const GuardedSecurity& guarded_mapping() {
    static const GuardedSecurity security(kGuardedMapping);
    return security;
}

}  // namespace karvona::host::detail

#endif

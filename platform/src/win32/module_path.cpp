#include "karvona/platform/module_path.h"

#include "windows_api.h"

namespace karvona::platform {

namespace {
// Any object of this library: its address tells which module it belongs to.
const char anchor = 0;
}  // namespace

std::string module_path() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            &anchor, &module))
        return {};
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};  // a cut path would name another directory
    return std::string(path, length);
}

}  // namespace karvona::platform

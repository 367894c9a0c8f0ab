#include <windows.h>

#include <vector>

#include "dynamic_library.h"
#include "pe_imports.h"

namespace karvona::loader::detail {

namespace {
std::string error_text(DWORD code) {
    char* buffer = nullptr;
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = length ? std::string(buffer, length) : "error " + std::to_string(code);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// The DLLs `file` imports that Windows cannot find where it looks for them
// (the program's folder, the system folders, the working directory, PATH):
// an already loaded module counts as found, and so does a file the standard
// search finds (mapped as data only, so nothing of it runs). API-set names
// (api-ms-*, ext-ms-*) are virtual and always resolved by the system.
std::vector<std::string> missing_imports(const std::filesystem::path& file) {
    std::vector<std::string> missing;
    const auto imports = pe_imported_dlls(file);
    if (!imports) return missing;
    for (const std::string& name : *imports) {
        if (name.rfind("api-ms-", 0) == 0 || name.rfind("ext-ms-", 0) == 0) continue;
        if (GetModuleHandleA(name.c_str()) != nullptr) continue;
        HMODULE probe = LoadLibraryExA(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (probe != nullptr) {
            FreeLibrary(probe);
            continue;
        }
        missing.push_back(name);
    }
    return missing;
}
}  // namespace

void* open_library(const std::filesystem::path& file, std::string& error) {
    HMODULE module = LoadLibraryW(file.wstring().c_str());
    if (module == nullptr) {
        const DWORD code = GetLastError();
        error = error_text(code);
        // "Module not found" says nothing of which module: name the imports
        // that are missing (typically a MinGW runtime DLL such as
        // libstdc++-6.dll, for a DLL linked without -static).
        if (code == ERROR_MOD_NOT_FOUND) {
            const std::vector<std::string> missing = missing_imports(file);
            if (!missing.empty())
                error = "it imports " + joined_names(missing) + (missing.size() == 1 ? ", which is" : ", which are") +
                        " not found (not beside the program, in the system folders or on PATH): " + error;
        }
    }
    return reinterpret_cast<void*>(module);
}

void* find_symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void close_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

bool library_still_loaded(const std::filesystem::path& file) {
    return GetModuleHandleW(file.wstring().c_str()) != nullptr;
}

}  // namespace karvona::loader::detail

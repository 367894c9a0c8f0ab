/*
 * Wraps the dlopen family, whose handles are reference-counted, so each successful open needs one
 * close.
 */
#include <dlfcn.h>

#include "dynamic_library.h"

namespace karvona::loader::detail {

void* open_library(const std::filesystem::path& file, std::string& error) {
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here, not in a later call; RTLD_LOCAL keeps the
    // libraries' equally named exports apart.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* message = dlerror();
        error = message != nullptr ? message : "unknown dlopen failure";
    }
    return handle;
}

void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }

void close_library(void* handle) { dlclose(handle); }

bool library_still_loaded(const std::filesystem::path& file) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    // Even with RTLD_NOLOAD the successful probe took a reference; keeping it would pin the
    // library.
    dlclose(handle);
    return true;
}

}  // namespace karvona::loader::detail

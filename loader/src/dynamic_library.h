// The few operating-system calls the loader needs, one implementation per platform.
#pragma once

#include <filesystem>
#include <string>

namespace karvona::loader::detail {

// Opens a shared library; returns null and sets `error` on failure.
void* open_library(const std::filesystem::path& file, std::string& error);
void* find_symbol(void* handle, const char* name);
void close_library(void* handle);
// True when the library at `file` is still mapped into the process.
bool library_still_loaded(const std::filesystem::path& file);

}  // namespace karvona::loader::detail

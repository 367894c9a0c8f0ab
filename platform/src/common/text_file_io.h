// What each platform supplies for TextFile (src/posix, src/win32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace karvona::platform::detail {

// Error codes of the platform (errno, GetLastError) are positive; these are not.
constexpr long kNotOpen = -1;
constexpr long kHeldByAnotherWriter = -2;

// Creates or truncates `path` for writing with other writers denied.
bool open_for_writing(const char* path, std::intptr_t& handle, long& error);
bool write_all(std::intptr_t handle, const char* data, std::size_t length, long& error);
bool close_handle(std::intptr_t handle, long& error);
std::string describe(long error);

}  // namespace karvona::platform::detail

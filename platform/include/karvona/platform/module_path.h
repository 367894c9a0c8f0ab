// Where the plug-in that this code is linked into lives on disk.
#pragma once

#include <string>

namespace karvona::platform {

// The separator of directories in the paths the platform hands out.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Full path of the library file itself (not of the host program), or the
// empty text when the platform cannot tell. Windows: GetModuleFileNameA on the
// library's own module, at most 260 characters (a longer path counts as
// unknown); elsewhere dladdr, made absolute when the library was loaded by a
// relative path.
std::string module_path();

// `path` cut after its last kPathSeparator, the separator kept; the empty text
// when `path` has none.
std::string directory_of(const std::string& path);

}  // namespace karvona::platform

// The one way a name (a track's name, a car's label) becomes a file or
// folder name. Names come from track files and plug-in file names, so they
// may hold anything; the result is always a single, harmless component of a
// path that stays inside the folder it is joined to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace karvona::host {

// Longest component path_component returns, in bytes (file systems allow 255).
constexpr std::size_t kMaxPathComponent = 160;

// The name as one path component:
// - ASCII letters, digits, '-' and '_' stay as they are, and so does '.'
//   except as the first or the last character (no ".", "..", hidden or
//   Windows-trimmed names);
// - every other byte (separators, '%', spaces, control characters, NUL,
//   bytes of non-ASCII characters) becomes %XX, its value in upper-case hex;
// - a name that is a Windows device name (CON, NUL, COM1, LPT1.txt, ...)
//   gets its first character escaped, so it is a plain file everywhere;
// - an empty name becomes "%";
// - a result longer than kMaxPathComponent keeps its first part and ends in
//   '~' and 16 hex digits of a 64-bit hash of the whole name.
// Distinct names give distinct components (the escaping can be undone),
// except for long names whose hashes collide. Built-in track names and
// plug-in stems such as "drassel_mini", "classic-a" or "ferrow-2" map to
// themselves.
std::string path_component(std::string_view name);

}  // namespace karvona::host

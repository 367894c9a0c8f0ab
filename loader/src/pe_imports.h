// The names of the DLLs a Windows PE image imports, read from the file
// itself, so that a DLL that cannot be loaded because one of its imports is
// missing can be reported with that import's name. Plain file reading, on
// every platform: the Windows loader uses it, and the tests run it anywhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace karvona::loader::detail {

// The import table's DLL names in table order, or nothing when the file is
// not a PE image whose import table can be read (too short, malformed, an
// offset outside the file). Never reads beyond the file.
std::optional<std::vector<std::string>> pe_imported_dlls(const std::filesystem::path& file);

// "a", "a and b", "a, b and c".
std::string joined_names(const std::vector<std::string>& names);

}  // namespace karvona::loader::detail

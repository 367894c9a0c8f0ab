/*
 * Keeps everything up to and including the last separator: with '/', "/a/b.so" gives "/a/".
 */
#include "karvona/platform/module_path.h"

namespace karvona::platform {

std::string directory_of(const std::string& path) {
    const std::string::size_type last = path.rfind(kPathSeparator);
    if (last == std::string::npos) return {};
    return path.substr(0, last + 1);
}

}  // namespace karvona::platform

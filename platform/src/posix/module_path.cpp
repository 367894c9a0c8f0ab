#include "karvona/platform/module_path.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace karvona::platform {

namespace {
// Any object of this library: dladdr names the file it was loaded from.
const char anchor = 0;
}  // namespace

std::string module_path() {
    Dl_info info{};
    if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return {};
    std::string path = info.dli_fname;
    if (path[0] != '/') {  // loaded by a relative path: made absolute while it still resolves
        if (char* absolute = realpath(path.c_str(), nullptr)) {
            path = absolute;
            std::free(absolute);
        }
    }
    return path;
}

}  // namespace karvona::platform

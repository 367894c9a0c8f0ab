#include "karvona/platform/message_box.h"

#include <cstdio>

namespace karvona::platform {

void show_message(const char* /*caption*/, const char* text) {
    // Nothing is left to report to when standard error fails.
    (void)std::fprintf(stderr, "%s\n", text);
    (void)std::fflush(stderr);
}

}  // namespace karvona::platform

#include "karvona/platform/message_box.h"

#include <cstdio>

namespace karvona::platform {

void show_message(const char* /*caption*/, const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

}  // namespace karvona::platform

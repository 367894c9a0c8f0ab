/*
 * Blocks the caller in a warning box until the user dismisses it.
 */
#include "karvona/platform/message_box.h"

#include "windows_api.h"

namespace karvona::platform {

void show_message(const char* caption, const char* text) {
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONWARNING | MB_TASKMODAL);
}

}  // namespace karvona::platform

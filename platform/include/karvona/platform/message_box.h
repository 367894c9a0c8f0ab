// A message for the person at the machine.
#pragma once

namespace karvona::platform {

// Windows: a modal message box with one OK button (MessageBoxA), titled
// `caption`. Elsewhere: `text` as one line on standard error.
void show_message(const char* caption, const char* text);

}  // namespace karvona::platform

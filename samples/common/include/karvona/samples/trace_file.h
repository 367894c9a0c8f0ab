// The per-race trace file of the controllers that write one (brovik,
// quillet), and the message they show when a file of theirs fails.
#pragma once

#include <memory>
#include <string>

#include "karvona/platform/message_box.h"
#include "karvona/platform/text_file.h"

namespace karvona::samples {

// Shows "File error with <path> = <reason>" in a message titled `caption`.
inline void show_file_error(const char* caption, const std::string& path, const platform::TextFile& file) {
    const std::string message = "File error with " + path + " = " + file.error_description();
    platform::show_message(caption, message.c_str());
}

// Creates (or truncates) the trace at `path`, writes its header and flushes
// it, so that a trace that cannot be written shows at the start of the race.
// On a failure: the message above, and no trace (the race runs without one).
inline std::unique_ptr<platform::TextFile> open_trace(const char* caption, const std::string& path,
                                                      const char* header) {
    auto file = std::make_unique<platform::TextFile>();
    if (!file->create(path.c_str()) || !file->write(header) || !file->flush()) {
        show_file_error(caption, path, *file);
        return nullptr;
    }
    return file;
}

}  // namespace karvona::samples

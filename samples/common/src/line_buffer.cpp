/*
 * Builds one row of text from formatted pieces in a buffer of fixed size. The first piece that
 * does not fit ends the row with a newline, and later pieces are ignored until clear().
 */
#include "karvona/samples/line_buffer.h"

#include <cstdarg>

namespace karvona::samples {

LineBuffer::LineBuffer(std::size_t capacity)
    : data_(new char[capacity < 2 ? 2 : capacity]), capacity_(capacity < 2 ? 2 : capacity) {
    clear();
}

void LineBuffer::clear() {
    size_ = 0;
    cut_ = false;
    data_[0] = '\0';
}

void LineBuffer::append(const char* format, ...) {
    if (cut_) return;  // the row already ends at the buffer's end
    char* end = data_.get() + size_;
    const std::size_t room = capacity_ - size_;
    va_list args;
    va_start(args, format);
    const int written = format_text(end, room, format, args);
    va_end(args);
    if (written < 0) {  // encoding error: this piece is left out
        *end = '\0';
        return;
    }
    if (static_cast<std::size_t>(written) < room) {
        size_ += static_cast<std::size_t>(written);
        return;
    }
    // With capacity 8 and 5 characters held, room is 3, so even a 3-character piece is cut.
    cut_ = true;
    size_ = capacity_ - 1;
    data_[capacity_ - 2] = '\n';
    data_[capacity_ - 1] = '\0';
}

}  // namespace karvona::samples

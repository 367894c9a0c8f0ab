// A fixed-size buffer in which one text row is built from several printf
// formats, each continuing where the previous one ended.
//
// A row never overruns the buffer: a row that would not fit keeps its first
// capacity - 2 characters and still ends with "\n", so the file it goes to
// keeps one row per line.
#pragma once

#include <cstddef>
#include <memory>

#include "karvona/samples/text_format.h"

namespace karvona::samples {

class LineBuffer {
public:
    explicit LineBuffer(std::size_t capacity);

    // Starts a new row.
    void clear();
    // Appends printf-formatted text (through format_text: exact and fast).
    KARVONA_PRINTF_FORMAT(2, 3) void append(const char* format, ...);

    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // True when the row was cut to fit.
    bool cut() const { return cut_; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_;
    std::size_t size_ = 0;
    bool cut_ = false;
};

}  // namespace karvona::samples

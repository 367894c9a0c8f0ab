// A fixed-size buffer in which one text row is built from several printf
// formats, each continuing where the previous one ended.
//
// A row never overruns the buffer: a row that would not fit keeps its first
// capacity - 2 characters and still ends with "\n", so the file it goes to
// keeps one row per line.
#pragma once

#include <cstddef>
#include <memory>

namespace karvona::platform {

class LineBuffer {
public:
    explicit LineBuffer(std::size_t capacity);

    // Starts a new row.
    void clear();
    // Appends printf-formatted text.
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void append(const char* format, ...);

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

}  // namespace karvona::platform

// The platform-neutral half of TextFile: buffering and line ends. The files
// text_file_io.cpp of each platform open, write, close and describe errors.
#include "karvona/platform/text_file.h"

#include <cstring>

#include "text_file_io.h"

namespace karvona::platform {

namespace {
#if defined(_WIN32)
constexpr bool kCrLf = true;
#else
constexpr bool kCrLf = false;
#endif
}  // namespace

TextFile::~TextFile() { close(); }

bool TextFile::fail(long code) {
    error_ = code;
    return false;
}

bool TextFile::create(const char* path) {
    close();  // a file still open is finished first; its failure does not stop the new one
    used_ = 0;
    long code = 0;
    if (!detail::open_for_writing(path, handle_, code)) return fail(code);
    open_ = true;
    return true;
}

bool TextFile::write(const char* text) { return write(text, std::strlen(text)); }

bool TextFile::write(const char* text, std::size_t length) {
    if (!open_) return fail(detail::kNotOpen);
    bool ok = true;
    while (length > 0) {
        std::size_t piece = length;
        bool line_end = false;
        if (kCrLf) {
            const void* newline = std::memchr(text, '\n', length);
            if (newline != nullptr) {
                piece = static_cast<std::size_t>(static_cast<const char*>(newline) - text);
                line_end = true;
            }
        }
        ok = write_out(text, piece) && ok;
        if (line_end) {
            ok = write_out("\r\n", 2) && ok;
            ++piece;
        }
        text += piece;
        length -= piece;
    }
    return ok;
}

bool TextFile::write_out(const char* data, std::size_t length) {
    bool ok = true;
    while (length > 0) {
        if (used_ == kBufferSize) ok = flush() && ok;
        std::size_t piece = kBufferSize - used_;
        if (piece > length) piece = length;
        std::memcpy(buffer_ + used_, data, piece);
        used_ += piece;
        data += piece;
        length -= piece;
    }
    return ok;
}

bool TextFile::flush() {
    if (!open_) return fail(detail::kNotOpen);
    const std::size_t pending = used_;
    used_ = 0;  // what failed to go out is dropped: the next rows still try
    long code = 0;
    if (pending > 0 && !detail::write_all(handle_, buffer_, pending, code)) return fail(code);
    return true;
}

bool TextFile::close() {
    if (!open_) return true;
    bool ok = flush();
    long code = 0;
    if (!detail::close_handle(handle_, code) && ok) ok = fail(code);  // the first failure is the one told
    open_ = false;
    handle_ = -1;
    return ok;
}

std::string TextFile::error_description() const {
    std::string text = error_ == detail::kNotOpen ? std::string("The file is not open") : detail::describe(error_);
    if (text.size() > 255) text.resize(255);
    return text;
}

}  // namespace karvona::platform

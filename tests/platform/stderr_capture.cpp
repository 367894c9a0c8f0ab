/*
 * Points the stderr descriptor at a temporary file, then restores it and reads the file back, so
 * writes that bypass stdio are caught too.
 */
#include "stderr_capture.h"

#include <unistd.h>

#include <stdexcept>

namespace karvona::test {

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
    saved_fd_ = dup(fileno(stderr));
    dup2(fileno(file_), fileno(stderr));
}

StderrCapture::~StderrCapture() {
    finish();
    if (file_ != nullptr) std::fclose(file_);
}

std::string StderrCapture::finish() {
    if (done_) return {};
    done_ = true;
    // Must come before the descriptor is restored, or buffered text would miss the capture.
    std::fflush(stderr);
    dup2(saved_fd_, fileno(stderr));
    close(saved_fd_);
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
}

int count_of(const std::string& text, const std::string& needle) {
    int count = 0;
    // Matches don't overlap: "aa" occurs twice in "aaaa".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace karvona::test

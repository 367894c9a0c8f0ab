// Captures what the process writes to standard error (file descriptor 2,
// which the plug-ins' messages reach) between construction and finish().
#pragma once

#include <cstdio>
#include <string>

namespace karvona::test {

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Stops capturing and returns everything written.
    std::string finish();

private:
    int saved_fd_ = -1;
    std::FILE* file_ = nullptr;
    bool done_ = false;
};

// How many times `needle` occurs in `text`.
int count_of(const std::string& text, const std::string& needle);

}  // namespace karvona::test

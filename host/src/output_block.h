// The floats a plug-in writes its answers into, in a page of their own: the
// three outputs of Progress (or the tuning record of GetTuningParameters) in
// the middle, every other byte of the page a known pattern. After each call
// the host checks the pattern; a plug-in that writes past its outputs is
// caught there instead of overwriting the host's own variables, and the
// host takes its figures from the outputs only.
#pragma once

#include <cstddef>
#include <cstring>

#include "karvona/records.h"

namespace karvona::host::detail {

class OutputBlock {
public:
    OutputBlock() { refill(); }

    float* torque() { return reinterpret_cast<float*>(page_ + kAt); }
    float* steer() { return reinterpret_cast<float*>(page_ + kAt + 4); }
    float* brakes() { return reinterpret_cast<float*>(page_ + kAt + 8); }
    TUNING_PARAMETERS* tuning() { return reinterpret_cast<TUNING_PARAMETERS*>(page_ + kAt); }

    // Fills the whole page with the pattern (outputs included).
    void refill() { std::memset(page_, kPattern, sizeof page_); }

    // True when every byte outside the first `used` bytes of the outputs
    // still holds the pattern.
    bool intact(std::size_t used) const {
        return std::memcmp(page_, pattern_page(), kAt) == 0 &&
               std::memcmp(page_ + kAt + used, pattern_page(), sizeof page_ - kAt - used) == 0;
    }

    static constexpr std::size_t kOutputs = 3 * sizeof(float);

private:
    static constexpr std::size_t kSize = 4096;
    static constexpr std::size_t kAt = kSize / 2;
    static constexpr unsigned char kPattern = 0xA5;
    static const unsigned char* pattern_page() {
        static const struct Pattern {
            unsigned char bytes[kSize];
            Pattern() { std::memset(bytes, kPattern, sizeof bytes); }
        } pattern;
        return pattern.bytes;
    }

    alignas(4096) unsigned char page_[kSize];
};

}  // namespace karvona::host::detail

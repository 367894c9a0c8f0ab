// The floats a plug-in writes its answers into, in a page of their own: the
// three outputs of Progress (or the tuning record of GetTuningParameters) in
// the middle, every other byte of the page a known pattern. A plug-in that
// writes past its outputs overwrites only the pattern, never the host's own
// variables, and the host takes its figures from the outputs only. After
// each Progress call the host checks the bytes next to the outputs (where
// an overrun lands, at the step it happens: `near_intact`); the whole page
// once more at the end of the drive (`intact`), for a write farther away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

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

    // True when the kNear bytes before the outputs and the kNear bytes after
    // their first `used` bytes still hold the pattern: a few word compares,
    // cheap enough for every step.
    bool near_intact(std::size_t used) const {
        constexpr auto words = std::make_index_sequence<kNear / sizeof(std::uint64_t)>{};
        return (differs(kAt - kNear, words) | differs(kAt + used, words)) == 0;
    }

    static constexpr std::size_t kOutputs = 3 * sizeof(float);
    static constexpr std::size_t kNear = 64;  // bytes checked on each side after every call

private:
    static constexpr std::size_t kSize = 4096;
    static constexpr std::size_t kAt = kSize / 2;
    static constexpr unsigned char kPattern = 0xA5;
    static constexpr std::uint64_t kPatternWord = 0xA5A5A5A5A5A5A5A5u;
    std::uint64_t word(std::size_t at) const {
        std::uint64_t w = 0;
        std::memcpy(&w, page_ + at, sizeof w);
        return w;
    }
    // Non-zero when a word of those from `at` on differs from the pattern
    // (spelt out word by word, so that no loop is left to run).
    template <std::size_t... I>
    std::uint64_t differs(std::size_t at, std::index_sequence<I...> /*words*/) const {
        return ((word(at + I * sizeof(std::uint64_t)) ^ kPatternWord) | ...);
    }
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

// The floating-point control state the host's arithmetic runs under. A
// plug-in may change it for its whole process (a library built for fast
// math flushes denormals at load, a Windows DLL may lower the x87
// precision); the car model in the car's process must compute exactly what
// the host computes when it re-drives the car, so after each call into the
// plug-in the state the host started with comes back.
#pragma once

#include <cstdint>

namespace karvona::host::detail {

class FloatControl {
public:
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    FloatControl() : sse_(sse()), x87_(x87()) {}

    // Two reads in the common case (nothing changed).
    void restore() const {
        if (sse() != sse_) {
            std::uint32_t value = sse_;
            __asm__ volatile("ldmxcsr %0" : : "m"(value));
        }
        if (x87() != x87_) {
            std::uint16_t value = x87_;
            __asm__ volatile("fldcw %0" : : "m"(value));
        }
    }

private:
    static std::uint32_t sse() {
        std::uint32_t value = 0;
        __asm__ volatile("stmxcsr %0" : "=m"(value));
        return value;
    }
    static std::uint16_t x87() {
        std::uint16_t value = 0;
        __asm__ volatile("fnstcw %0" : "=m"(value));
        return value;
    }
    std::uint32_t sse_;
    std::uint16_t x87_;
#else
    void restore() const {}
#endif
};

}  // namespace karvona::host::detail

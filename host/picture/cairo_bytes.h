// cairo's write callback that collects what it writes in a std::string (the
// closure), so a picture reaches its file whole (karvona/host/output_file.h).
#pragma once

#include <string>

#include <cairo.h>

namespace karvona::host::detail {

inline cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace karvona::host::detail

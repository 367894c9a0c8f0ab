/*
 * Writes a file through a Win32 handle carried as an integer. open_for_writing creates or empties
 * the file and hands out the handle, write_all may then be called repeatedly, and close_handle
 * ends its use. Failures return false with the GetLastError code, which describe turns into text.
 */
#include <string>

#include "../common/text_file_io.h"
#include "windows_api.h"

namespace karvona::platform::detail {

namespace {
HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

bool open_for_writing(const char* path, std::intptr_t& handle, long& error) {
    // Readers are let in, other writers are not (ERROR_SHARING_VIOLATION).
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = static_cast<long>(GetLastError());
        return false;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool write_all(std::intptr_t handle, const char* data, std::size_t length, long& error) {
    while (length > 0) {
        // WriteFile takes a 32-bit count, so longer data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes writes of 1, 1 and 0.5.
        const DWORD piece = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(as_handle(handle), data, piece, &written, nullptr) || written == 0) {
            error = static_cast<long>(GetLastError());
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

bool close_handle(std::intptr_t handle, long& error) {
    if (!CloseHandle(as_handle(handle))) {
        error = static_cast<long>(GetLastError());
        return false;
    }
    return true;
}

std::string describe(long error) {
    // The shared code is replaced by the system's code for the same case, so that FormatMessageA
    // finds a text for it.
    if (error == kHeldByAnotherWriter) error = ERROR_SHARING_VIOLATION;
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
    if (length == 0) return "Error " + std::to_string(error);
    return std::string(text, length);
}

}  // namespace karvona::platform::detail

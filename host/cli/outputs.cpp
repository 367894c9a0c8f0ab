#include "outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>

#include "options.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace karvona::host::cli {

namespace {

// Makes and removes a file in `folder`; the reason when that fails, else "".
std::string probe(const fs::path& folder) {
    const fs::path file = folder / (".karvona-race-probe-" + std::to_string(std::random_device{}()));
    std::FILE* out = std::fopen(file.string().c_str(), "wb");
    if (out == nullptr) return std::strerror(errno);
    (void)std::fclose(out);
    std::error_code ec;
    fs::remove(file, ec);
    return "";
}

bool g_output_failed = false;

}  // namespace

void output_failed(const std::string& message) {
    g_output_failed = true;
    std::cerr << "karvona-race: " << message << "\n";
}

bool any_output_failed() { return g_output_failed; }

void check_output_folder(const std::string& folder, const std::string& option) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec))
        throw UsageError(folder + ": cannot create the folder (" + option + ")" +
                         (ec ? ": " + ec.message() : std::string(": a file of that name is in the way")));
    const std::string reason = probe(folder);
    if (!reason.empty()) throw UsageError(folder + ": cannot write in the folder (" + option + "): " + reason);
}

void lock_output_folder(const std::string& folder, const std::string& option) {
    const std::string busy =
        folder + ": another karvona-race run is using this folder (" + option + "); give each run a folder of its own";
#if defined(_WIN32)
    // The folder itself opened without sharing, not inherited by the cars:
    // a second run cannot open it.
    const HANDLE lock = CreateFileW(fs::path(folder).wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_SHARING_VIOLATION) throw UsageError(busy);
        throw UsageError(folder + ": cannot lock the folder (" + option + ")");
    }
#else
    // A lock on the folder itself, held until the command ends (every car's
    // process closes what it inherits, so only this one holds it).
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw UsageError(folder + ": cannot lock the folder (" + option + "): " + std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) throw UsageError(busy);
        throw UsageError(folder + ": cannot lock the folder (" + option + "): " + std::strerror(error));
    }
#endif
}

void check_output_file(const std::string& file, const std::string& option) {
    if (file.empty() || file == "-") return;
    std::error_code ec;
    if (fs::is_directory(file, ec)) throw UsageError(file + ": is a folder, not a file (" + option + ")");
    // A pipe, a terminal or a device (/dev/stdout, >(cmd)) is written in place, not beside.
    const fs::file_status status = fs::status(file, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) return;
    fs::path parent = fs::path(file).parent_path();
    if (parent.empty()) parent = ".";
    if (!fs::is_directory(parent, ec))
        throw UsageError(file + ": no such folder " + parent.string() + " (" + option + ")");
    const std::string reason = probe(parent);
    if (!reason.empty())
        throw UsageError(file + ": cannot write in " + parent.string() + " (" + option + "): " + reason);
}

}  // namespace karvona::host::cli

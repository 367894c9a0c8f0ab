#include "outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "options.h"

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

}  // namespace

void check_output_folder(const std::string& folder, const std::string& option) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec))
        throw UsageError(folder + ": cannot create the folder (" + option + ")" +
                         (ec ? ": " + ec.message() : std::string(": a file of that name is in the way")));
    const std::string reason = probe(folder);
    if (!reason.empty()) throw UsageError(folder + ": cannot write in the folder (" + option + "): " + reason);
}

void check_output_file(const std::string& file, const std::string& option) {
    if (file.empty() || file == "-") return;
    std::error_code ec;
    if (fs::is_directory(file, ec)) throw UsageError(file + ": is a folder, not a file (" + option + ")");
    fs::path parent = fs::path(file).parent_path();
    if (parent.empty()) parent = ".";
    if (!fs::is_directory(parent, ec))
        throw UsageError(file + ": no such folder " + parent.string() + " (" + option + ")");
    const std::string reason = probe(parent);
    if (!reason.empty())
        throw UsageError(file + ": cannot write in " + parent.string() + " (" + option + "): " + reason);
}

}  // namespace karvona::host::cli

// A scratch folder for one benchmark program, made once under the temporary
// directory; the program removes it when it ends.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace karvona::bench {

inline std::filesystem::path scratch_dir(const std::string& program) {
    static const std::filesystem::path dir = [&] {
        std::filesystem::path d =
            std::filesystem::temp_directory_path() / (program + "-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace karvona::bench

#include <filesystem>
#include <fstream>

#include "controller_environment.h"

// brovik's settings with every log switched on, so that its trace and report
// rows are exercised too; the files it writes stay in the working directory.
void prepare_controller_environment(const std::filesystem::path&, const std::filesystem::path& config_dir) {
    std::filesystem::create_directories(config_dir / "Tindrel");
    std::ofstream(config_dir / "Tindrel" / "brovik.ini") << "[Log]\nLogLevel=2\n";
}

// What one controller's fuzz target prepares before the plug-in is loaded.
// Each controller that needs more than the harness's private working
// directory has its own fuzz/<controller>/environment.cpp; the others link
// default_environment.cpp.
#pragma once

#include <filesystem>

// Called with the private working directory (also the current directory)
// and the per-user configuration directory inside it, which XDG_CONFIG_HOME
// names while the target runs.
void prepare_controller_environment(const std::filesystem::path& work_dir, const std::filesystem::path& config_dir);

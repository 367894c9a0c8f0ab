#include "controller_environment.h"

// Most controllers need nothing beyond the private working directory.
void prepare_controller_environment(const std::filesystem::path&, const std::filesystem::path&) {}

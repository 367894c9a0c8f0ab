// Windows has no fork: the host drives each car by starting its own program
// again with this hidden argument and the handles of three file mappings,
// the car's plan, its drive record and its race's waypoints (see
// host/README.md, "Supervision").
#pragma once

namespace karvona::host {

inline constexpr const char* kDriveCarArgument = "--drive-car";

// The car's process: drives the car the mappings describe and returns the
// program's exit status (0; a plug-in's crash ends it before).
int drive_car_process(const char* plan_handle, const char* block_handle, const char* window_handle);

}  // namespace karvona::host

// A car's plan as plain bytes, for a car's process that shares nothing else
// with the host (on Windows it is a program started anew): what it needs of
// its race and of its car.
#pragma once

#include <cstddef>
#include <string>

#include "karvona/host/plan.h"

namespace karvona::host::detail {

std::string plan_bytes(const RacePlan& race, const CarPlan& car);
// The race of plan_bytes(race, car) with `car` as its only car. Throws
// std::runtime_error when the bytes end before the plan does.
RacePlan read_plan(const char* data, std::size_t size);

}  // namespace karvona::host::detail

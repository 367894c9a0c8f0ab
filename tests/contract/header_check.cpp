// Compiled as C++ with -Wall -Wextra -pedantic -Werror: the header is valid C++
// and keeps C linkage for the exports.
#include <type_traits>

#include "karvona/controller.h"

static_assert(std::is_standard_layout<VEHICLE_CONTEXT>::value, "plain record");
static_assert(std::is_trivially_copyable<VEHICLE_CONTEXT>::value, "plain record");
static_assert(std::is_same<decltype(&Progress), KarvonaProgressFn>::value, "Progress type");
static_assert(std::is_same<decltype(&GetTuningParameters), KarvonaGetTuningParametersFn>::value,
              "GetTuningParameters type");
static_assert(std::is_same<decltype(&GetDescription), KarvonaGetDescriptionFn>::value, "GetDescription type");
static_assert(KARVONA_CONTRACT_VERSION == 1, "the frozen contract is version 1");

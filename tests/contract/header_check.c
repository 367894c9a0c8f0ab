/* Compiled as C11 with -Wall -Wextra -pedantic -Werror: the header is plain C. */
#include "karvona/controller.h"
#include "karvona/version.h"

_Static_assert(KARVONA_CONTRACT_VERSION == 1, "the frozen contract is version 1");
_Static_assert(KARVONA_SDK_VERSION_MAJOR >= 1, "an SDK version from the project");

int karvona_header_check_c(void);
int karvona_header_check_c(void) {
    WAYPOINT points[KARVONA_MIN_READABLE_WAYPOINTS] = {{0.0f, 0.0f, 0.0f}};
    VEHICLE_CONTEXT ctx = {0.0f, 0.0f, 0.0f, 1, points, 0, {0, 0, 0}};
    TUNING_PARAMETERS tuning = {0.5f, 0.5f};
    KarvonaProgressFn progress = 0;
    (void)progress;
    return ctx.nWpCount + (int)tuning.torqueBalance + (int)sizeof(KARVONA_SDK_VERSION);
}

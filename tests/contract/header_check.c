/* Compiled as C11 with -Wall -Wextra -pedantic -Werror: the header is plain C. */
#include "karvona/controller.h"

int karvona_header_check_c(void);
int karvona_header_check_c(void) {
    WAYPOINT points[KARVONA_MIN_READABLE_WAYPOINTS] = {{0.0f, 0.0f, 0.0f}};
    VEHICLE_CONTEXT ctx = {0.0f, 0.0f, 0.0f, 1, points, 0, {0, 0, 0}};
    TUNING_PARAMETERS tuning = {0.5f, 0.5f};
    KarvonaProgressFn progress = 0;
    (void)progress;
    return ctx.nWpCount + (int)tuning.torqueBalance;
}

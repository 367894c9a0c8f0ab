/* Two naive drivers that a sound race rule must rank below real controllers:
 *
 *   wall_rider  full throttle, never steers, never brakes: it goes round a
 *               bend only if the road's edge turns it;
 *   pursuit     full throttle, never brakes, steers toward the current
 *               waypoint in proportion to its bearing.
 *
 * One source, chosen at build time (BASELINE_PURSUIT). */
#include <math.h>

#include "karvona/controller.h"

KARVONA_C_BEGIN

#if defined(BASELINE_PURSUIT)
static const char kName[] = "pursuit (full throttle, never brakes)";
#else
static const char kName[] = "wall rider (full throttle, never steers)";
#endif

/* Relative bearing (degrees) at which the pursuit steers at full lock. */
#define FULL_LOCK_BEARING 30.0

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return kName; }
KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* tuning) { return tuning; }
KARVONA_EXPORT void KARVONA_CALL Init(void) {}
KARVONA_EXPORT void KARVONA_CALL Reset(void) {}
KARVONA_EXPORT void KARVONA_CALL Cleanup(void) {}

KARVONA_EXPORT void KARVONA_CALL Progress(float timeDelta, float timeNew, VEHICLE_CONTEXT* context, float* torque,
                                          float* steer, float* brakes) {
    (void)timeDelta;
    (void)timeNew;
    *torque = 1.0f;
    *brakes = 0.0f;
#if defined(BASELINE_PURSUIT)
    {
        const double bearing = atan2(context->waypoints[0].y - context->y, context->waypoints[0].x - context->x) *
                               180.0 / 3.14159265358979;
        double relative = bearing - context->heading;
        if (relative < -180.0) relative += 360.0;
        else if (relative > 180.0) relative -= 360.0;
        *steer = (float)(relative / FULL_LOCK_BEARING);
    }
#else
    (void)context;
    *steer = 0.0f;
#endif
}

KARVONA_C_END

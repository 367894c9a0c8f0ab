/* The least a controller does: steer at the current waypoint, fixed throttle. */
#include <math.h>

#include "karvona/controller.h"

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "trivial"; }
/* Hands the caller's record back unchanged, so the values already in it stand. */
KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* p) { return p; }
KARVONA_EXPORT void KARVONA_CALL Init(void) {}
KARVONA_EXPORT void KARVONA_CALL Reset(void) {}
KARVONA_EXPORT void KARVONA_CALL Progress(float dt, float t, VEHICLE_CONTEXT* ctx, float* torque, float* steer,
                                          float* brakes) {
    /* Bearing to the waypoint, turned from radians into degrees to match heading, less the
       heading. */
    double rel = atan2(ctx->waypoints[0].y - ctx->y, ctx->waypoints[0].x - ctx->x) * 57.29577951308232 - ctx->heading;
    (void)dt;
    (void)t;
    /* One turn added or removed picks the shorter way round: bearing -170 with heading 170 gives
       -340, which becomes 20. */
    if (rel < -180.0) rel += 360.0;
    else if (rel > 180.0) rel -= 360.0;
    *steer = (float)(rel / 30.0);
    *torque = 0.4f;
    *brakes = 0.0f;
}
KARVONA_EXPORT void KARVONA_CALL Cleanup(void) {}

/* The least a controller does: steer at the current waypoint, fixed throttle.
 * Built also with a debug channel (karvona/debug.h): TRIVIAL_DEBUG_EMPTY
 * exports it with nothing in it, TRIVIAL_DEBUG_8_2 shows 8 values and 2 marks
 * (a point and a line) at every step. */
#include <math.h>

#include "karvona/controller.h"
#if defined(TRIVIAL_DEBUG_EMPTY) || defined(TRIVIAL_DEBUG_8_2)
#include "karvona/debug.h"

static KARVONA_DEBUG_VALUE values[8] = {{"v1", 0}, {"v2", 0}, {"v3", 0}, {"v4", 0},
                                        {"v5", 0}, {"v6", 0}, {"v7", 0}, {"v8", 0}};
static KARVONA_DEBUG_MARK marks[2] = {{"aim", 0, 0, 0, 0, 0}, {"reach", 0, 0, 1, 0, 0}};
#if defined(TRIVIAL_DEBUG_8_2)
static const KARVONA_DEBUG_CHANNEL channel = {KARVONA_DEBUG_VERSION, 8, values, 2, marks};
#else
static const KARVONA_DEBUG_CHANNEL channel = {KARVONA_DEBUG_VERSION, 0, values, 0, marks};
#endif
KARVONA_EXPORT const KARVONA_DEBUG_CHANNEL* KARVONA_CALL GetDebugChannel(void) { return &channel; }
#endif

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "trivial"; }
KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* p) { return p; }
KARVONA_EXPORT void KARVONA_CALL Init(void) {}
KARVONA_EXPORT void KARVONA_CALL Reset(void) {}
KARVONA_EXPORT void KARVONA_CALL Progress(float dt, float t, VEHICLE_CONTEXT* ctx, float* torque, float* steer,
                                          float* brakes) {
    double rel = atan2(ctx->waypoints[0].y - ctx->y, ctx->waypoints[0].x - ctx->x) * 57.29577951308232 - ctx->heading;
    (void)dt;
    (void)t;
    if (rel < -180.0) rel += 360.0;
    else if (rel > 180.0) rel -= 360.0;
    *steer = (float)(rel / 30.0);
    *torque = 0.4f;
    *brakes = 0.0f;
#if defined(TRIVIAL_DEBUG_8_2)
    {
        int i;
        for (i = 0; i < 8; ++i) values[i].value = (float)(rel * (i + 1));
        marks[0].x = marks[1].x2 = ctx->waypoints[0].x;
        marks[0].y = marks[1].y2 = ctx->waypoints[0].y;
        marks[1].x = ctx->x;
        marks[1].y = ctx->y;
    }
#endif
}
KARVONA_EXPORT void KARVONA_CALL Cleanup(void) {}

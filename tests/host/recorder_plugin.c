/*
 * Test plug-in that prints every call it receives on standard output, one
 * line each, and drives a car around a course with a plain law (steer toward
 * the current waypoint, hold about 25 units/s).
 *
 * KARVONA_RECORDER_MODE=wild makes it return out-of-range and non-finite
 * outputs on a fixed schedule, to exercise the host's clamping;
 * KARVONA_RECORDER_MODE=straight makes it drive straight on at half throttle;
 * KARVONA_RECORDER_MODE=park makes it stop for good after its 30th Progress call;
 * KARVONA_RECORDER_MODE=crash makes its tenth Progress call abort the process;
 * KARVONA_RECORDER_MODE=write makes Init create "recorder-was-here.txt" in
 * the working directory, as controllers that write files by a relative name do;
 * KARVONA_RECORDER_MODE=latin1 makes GetDescription return a name that is
 * not valid UTF-8.
 * Built with RECORDER_WITHOUT_DESCRIPTION it exports no GetDescription.
 * Built with RECORDER_WITH_PARAMETERS it takes the parameter "speed" (the
 * speed it holds, 0 to 200; Init restores 25) through the parameters
 * extension, of version RECORDER_PARAMETERS_VERSION (default: this header's).
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "karvona/controller.h"
#include "karvona/parameters.h"

static double hold_speed = 25.0;
static int progress_calls; /* module state: one count per loaded copy */
static float last_x, last_y;
static int wild, straight, park, crash;

#ifndef RECORDER_WITHOUT_DESCRIPTION
KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) {
    const char* mode = getenv("KARVONA_RECORDER_MODE");
    printf("GetDescription\n");
    if (mode != NULL && strcmp(mode, "latin1") == 0)
        return "r\xe9"
               "corder \xff\xfe";
    return "recorder";
}
#endif

KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* p) {
    printf("GetTuningParameters %.9g %.9g\n", p->torqueBalance, p->brakeBalance);
    p->torqueBalance = 0.25f; /* brakeBalance is left as the host presented it */
    return p;
}

KARVONA_EXPORT void KARVONA_CALL Init(void) {
    const char* mode = getenv("KARVONA_RECORDER_MODE");
    wild = mode != NULL && strcmp(mode, "wild") == 0;
    straight = mode != NULL && strcmp(mode, "straight") == 0;
    park = mode != NULL && strcmp(mode, "park") == 0;
    crash = mode != NULL && strcmp(mode, "crash") == 0;
    if (mode != NULL && strcmp(mode, "write") == 0) {
        FILE* note = fopen("recorder-was-here.txt", "w");
        if (note != NULL) fclose(note);
    }
    hold_speed = 25.0;
    printf("Init\n");
}

KARVONA_EXPORT void KARVONA_CALL Reset(void) {
    progress_calls = 0;
    last_x = last_y = 0.0f;
    printf("Reset\n");
}

KARVONA_EXPORT void KARVONA_CALL Progress(float dt, float t, VEHICLE_CONTEXT* ctx, float* torque, float* steer,
                                          float* brakes) {
    const WAYPOINT* w = ctx->waypoints;
    double speed = 0.0, bearing, rel;
    int i;
    ++progress_calls;
    if (crash && progress_calls == 10) abort();
    printf("Progress %d %.9g %.9g %.9g %.9g %.9g %d %d %d %d %d %.9g %.9g %.9g", progress_calls, dt, t, ctx->x, ctx->y,
           ctx->heading, ctx->nWpCount, ctx->bIsBlocked, ctx->bReserved[0], ctx->bReserved[1], ctx->bReserved[2],
           *torque, *steer, *brakes);
    for (i = 0; i < KARVONA_MIN_READABLE_WAYPOINTS; ++i) printf(" %.9g %.9g", w[i].x, w[i].y);

    if (progress_calls > 1 && dt > 0.0f) speed = hypot(ctx->x - last_x, ctx->y - last_y) / dt;
    last_x = ctx->x;
    last_y = ctx->y;
    bearing = atan2(w[0].y - ctx->y, w[0].x - ctx->x) * 180.0 / 3.14159265358979323846;
    rel = bearing - ctx->heading;
    while (rel < -180.0) rel += 360.0;
    while (rel > 180.0) rel -= 360.0;
    *steer = (float)(rel / 25.0 > 1.0 ? 1.0 : rel / 25.0 < -1.0 ? -1.0 : rel / 25.0);
    *torque = speed < hold_speed ? 1.0f : 0.0f;
    if (speed > hold_speed + 5.0) *brakes = 1.0f;

    if (straight) {
        *steer = 0.0f;
        *torque = 0.5f;
        *brakes = 0.0f;
    }
    if (park && progress_calls > 30) {
        *torque = 0.0f;
        *brakes = 1.0f;
    }
    if (wild) {
        if (progress_calls % 3 == 0) *steer = 3.0f;
        if (progress_calls % 4 == 0) *torque = 1.3f;
        if (progress_calls % 5 == 0) *brakes = (float)NAN;
        if (progress_calls % 7 == 0) *torque = (float)-INFINITY;
    }
    printf(" -> %.9g %.9g %.9g\n", *torque, *steer, *brakes);
}

KARVONA_EXPORT void KARVONA_CALL Cleanup(void) { printf("Cleanup\n"); }

#ifdef RECORDER_WITH_PARAMETERS
#ifndef RECORDER_PARAMETERS_VERSION
#define RECORDER_PARAMETERS_VERSION KARVONA_PARAMETERS_VERSION
#endif
KARVONA_EXPORT int KARVONA_CALL KarvonaParametersVersion(void) {
    printf("KarvonaParametersVersion\n");
    return RECORDER_PARAMETERS_VERSION;
}

KARVONA_EXPORT int KARVONA_CALL SetParameter(const char* name, double value) {
    printf("SetParameter %s %.17g\n", name, value);
    if (strcmp(name, "speed") != 0 || !(value > 0.0 && value <= 200.0)) return 0;
    hold_speed = value;
    return 1;
}
#endif

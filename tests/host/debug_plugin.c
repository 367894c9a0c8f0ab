/*
 * Test plug-in with a debug channel (karvona/debug.h), one case chosen at
 * build time by DEBUG_CASE_<NAME>. Every case drives alike (steer toward
 * the current waypoint, fixed throttle), so that what the channel shows
 * can be checked against a car that shows nothing.
 *
 *   DEBUG_CASE_NONE      no GetDebugChannel at all
 *   DEBUG_CASE_EMPTY     a channel with no values and no marks
 *   DEBUG_CASE_PLAIN     values "step" (the call number), "aim" (degrees to
 *                        the waypoint), "x" (a standard column's name); a
 *                        point "target" (the waypoint) and a line "reach"
 *                        (car to waypoint); prints "step N" every 50 calls,
 *                        and with KARVONA_DEBUG_CHATTY set, also a line of
 *                        1500 bytes at every call
 *   DEBUG_CASE_TOO_MANY  20 values "v1".."v20" (value i = i) and 6 marks
 *   DEBUG_CASE_NAMES     an over-long name, a non-UTF-8 name, an empty one,
 *                        a repeated one and a null one
 *   DEBUG_CASE_NAN       "nan" NaN and "inf" infinite at odd calls (1 at
 *                        even ones), "ok" 2; a mark NaN at odd calls
 *   DEBUG_CASE_FAR       a mark at (1e30, -1e30) and a line to (3e38, 3e38)
 *   DEBUG_CASE_RENAME    "a", "b" up to call 50; then "b", "c", "a" (swapped
 *                        and one new)
 *   DEBUG_CASE_NULL      GetDebugChannel returns NULL
 *   DEBUG_CASE_VERSION   a channel of version 99
 *   DEBUG_CASE_CRASH     GetDebugChannel writes through a null pointer at call 20
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "karvona/controller.h"
#include "karvona/debug.h"

static int calls;
#if defined(DEBUG_CASE_PLAIN)
static int chatty;
#endif

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "debug"; }
KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* p) { return p; }
KARVONA_EXPORT void KARVONA_CALL Init(void) {
    calls = 0;
#if defined(DEBUG_CASE_PLAIN)
    chatty = getenv("KARVONA_DEBUG_CHATTY") != NULL;
#endif
}
KARVONA_EXPORT void KARVONA_CALL Reset(void) { calls = 0; }
KARVONA_EXPORT void KARVONA_CALL Cleanup(void) {}

#if !defined(DEBUG_CASE_NONE)
static KARVONA_DEBUG_VALUE values[20];
static KARVONA_DEBUG_MARK marks[6];
static KARVONA_DEBUG_CHANNEL channel = {KARVONA_DEBUG_VERSION, 0, values, 0, marks};
#endif

static void show(const VEHICLE_CONTEXT* ctx, double aim) {
#if defined(DEBUG_CASE_PLAIN)
    channel.valueCount = 3;
    values[0].name = "step";
    values[0].value = (float)calls;
    values[1].name = "aim";
    values[1].value = (float)aim;
    values[2].name = "x";
    values[2].value = ctx->x;
    channel.markCount = 2;
    marks[0].name = "target";
    marks[0].x = ctx->waypoints[0].x;
    marks[0].y = ctx->waypoints[0].y;
    marks[1].name = "reach";
    marks[1].isLine = 1;
    marks[1].x = ctx->x;
    marks[1].y = ctx->y;
    marks[1].x2 = ctx->waypoints[0].x;
    marks[1].y2 = ctx->waypoints[0].y;
    if (calls % 50 == 0) printf("step %d\n", calls);
    if (chatty) printf("%d %01500d\n", calls, 0);
#elif defined(DEBUG_CASE_TOO_MANY)
    static char names[20][8];
    int i;
    channel.valueCount = 20;
    channel.markCount = 6;
    for (i = 0; i < 20; ++i) {
        snprintf(names[i], sizeof names[i], "v%d", i + 1);
        values[i].name = names[i];
        values[i].value = (float)(i + 1);
    }
    for (i = 0; i < 6; ++i) {
        marks[i].name = names[i];
        marks[i].x = ctx->x + (float)i;
        marks[i].y = ctx->y;
    }
#elif defined(DEBUG_CASE_NAMES)
    channel.valueCount = 5;
    values[0].name = "a_name_that_goes_on_far_beyond_the_limit_of_names";
    values[1].name = "caf\xe9\xff";
    values[2].name = "";
    values[3].name = "a_name_that_goes_on_far_beyond_the_limit_of_names";
    values[4].name = NULL;
    values[0].value = values[1].value = values[2].value = values[3].value = values[4].value = (float)calls;
#elif defined(DEBUG_CASE_NAN)
    channel.valueCount = 3;
    channel.markCount = 1;
    values[0].name = "nan";
    values[0].value = calls % 2 ? (float)NAN : 1.0f;
    values[1].name = "inf";
    values[1].value = calls % 2 ? (float)INFINITY : 1.0f;
    values[2].name = "ok";
    values[2].value = 2.0f;
    marks[0].name = "m";
    marks[0].x = calls % 2 ? (float)NAN : ctx->x;
    marks[0].y = ctx->y;
#elif defined(DEBUG_CASE_FAR)
    channel.markCount = 2;
    marks[0].name = "far";
    marks[0].x = 1e30f;
    marks[0].y = -1e30f;
    marks[1].name = "farther";
    marks[1].isLine = 1;
    marks[1].x = ctx->x;
    marks[1].y = ctx->y;
    marks[1].x2 = 3e38f;
    marks[1].y2 = 3e38f;
#elif defined(DEBUG_CASE_RENAME)
    if (calls <= 50) {
        channel.valueCount = 2;
        values[0].name = "a";
        values[0].value = 1.0f;
        values[1].name = "b";
        values[1].value = 2.0f;
    } else {
        channel.valueCount = 3;
        values[0].name = "b";
        values[0].value = 2.0f;
        values[1].name = "c";
        values[1].value = 3.0f;
        values[2].name = "a";
        values[2].value = 1.0f;
    }
#elif defined(DEBUG_CASE_VERSION)
    channel.version = 99;
    channel.valueCount = 1;
    values[0].name = "v";
#endif
    (void)ctx;
    (void)aim;
}

KARVONA_EXPORT void KARVONA_CALL Progress(float dt, float t, VEHICLE_CONTEXT* ctx, float* torque, float* steer,
                                          float* brakes) {
    double rel = atan2(ctx->waypoints[0].y - ctx->y, ctx->waypoints[0].x - ctx->x) * 57.29577951308232 - ctx->heading;
    (void)dt;
    (void)t;
    ++calls;
    if (rel < -180.0) rel += 360.0;
    else if (rel > 180.0) rel -= 360.0;
    *steer = (float)(rel / 30.0);
    *torque = 0.6f;
    *brakes = 0.0f;
    show(ctx, rel);
}

#if !defined(DEBUG_CASE_NONE)
KARVONA_EXPORT const KARVONA_DEBUG_CHANNEL* KARVONA_CALL GetDebugChannel(void) {
#if defined(DEBUG_CASE_NULL)
    return NULL;
#elif defined(DEBUG_CASE_CRASH)
    if (calls == 20) *(volatile int*)NULL = 1;
    return &channel;
#else
    return &channel;
#endif
}
#endif

/* A plug-in that allocates in every step: proves the allocation check sees it. */
#include <stdlib.h>

#include "karvona/controller.h"

/* The block from the step before. It is null before the first step, which free() accepts. */
static volatile char* last;

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "allocating"; }
KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* p) { return p; }
KARVONA_EXPORT void KARVONA_CALL Init(void) {}
KARVONA_EXPORT void KARVONA_CALL Reset(void) {}
KARVONA_EXPORT void KARVONA_CALL Progress(float dt, float t, VEHICLE_CONTEXT* ctx, float* torque, float* steer,
                                          float* brakes) {
    (void)dt;
    (void)t;
    (void)ctx;
    (void)steer;
    (void)brakes;
    free((void*)last);
    /* One malloc a step, so the number of allocations equals the number of steps; a torque of 1
       tells the caller that it succeeded. */
    last = malloc(16);
    *torque = last != 0 ? 1.0f : 0.0f;
}
KARVONA_EXPORT void KARVONA_CALL Cleanup(void) {}

/* Baseline plug-in: a Progress that writes three constants. */
#include "karvona/controller.h"

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "null"; }
/* Hands the caller's own pointer back with nothing written through it, so a null argument comes
   back null. */
KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* p) { return p; }
KARVONA_EXPORT void KARVONA_CALL Init(void) {}
KARVONA_EXPORT void KARVONA_CALL Reset(void) {}
/* Reads no input and keeps no state between calls, so the cost measured is the call through the
   pointer plus three stores. */
KARVONA_EXPORT void KARVONA_CALL Progress(float dt, float t, VEHICLE_CONTEXT* ctx, float* torque, float* steer,
                                          float* brakes) {
    (void)dt;
    (void)t;
    (void)ctx;
    *torque = 1.0f;
    *steer = 0.0f;
    *brakes = 0.0f;
}
KARVONA_EXPORT void KARVONA_CALL Cleanup(void) {}

/*
 * Karvona controller plug-in ABI: the six functions a controller exports.
 *
 * A controller is a shared library loaded by the host, one library per car.
 * The host resolves each function by its plain name and, failing that, by the
 * name with one leading underscore; GetDescription may be absent.
 *
 * Calling order (the controllers rely on it):
 *   1. load the library, resolve the exports;
 *   2. GetDescription / GetTuningParameters at any time while loaded,
 *      also before Init and after Cleanup;
 *   3. Init once, before any Reset or Progress;
 *   4. Reset at the start of each race (Init already runs it for the first);
 *   5. Progress once per simulation step;
 *   6. Cleanup once before unloading; after Cleanup, Init again before any
 *      further Reset or Progress.
 *
 * Threading: every call comes from one host thread, one at a time. A loaded
 * library keeps module-level state and so drives exactly one car.
 *
 * Errors: no export reports an error; no exception or ownership crosses the
 * boundary.
 */
#ifndef KARVONA_CONTROLLER_H
#define KARVONA_CONTROLLER_H

#include "karvona/export.h"
#include "karvona/records.h"

KARVONA_C_BEGIN

/*
 * GetDescription: the controller's display name, a constant NUL-terminated
 * string that stays valid while the library is loaded. Optional export.
 */
KARVONA_EXPORT const char *KARVONA_CALL GetDescription(void);

/*
 * GetTuningParameters: fills the caller-owned record with the car-setup pair
 * and returns the same pointer. Callable at any time while loaded.
 */
KARVONA_EXPORT TUNING_PARAMETERS *KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS *params);

/* Init: called once after loading (and again after a Cleanup) before any Reset or Progress. */
KARVONA_EXPORT void KARVONA_CALL Init(void);

/* Reset: called at the start of each race. */
KARVONA_EXPORT void KARVONA_CALL Reset(void);

/*
 * Progress: one simulation step.
 *   timeDelta  time elapsed since the previous call
 *   timeNew    the host's race clock after this step
 *   context    the car's state; host-owned, valid for this call only
 *   torque     in: the previous step's value; out: drive, 0..1
 *   steer      in: the previous step's value; out: steering, -1..1, positive
 *              turns toward larger heading (counter-clockwise)
 *   brakes     in: always 0; out: braking, 0..1 (a controller that does not
 *              decide to brake in a step leaves it untouched)
 * The three output pointers are host-owned and valid for this call only.
 */
KARVONA_EXPORT void KARVONA_CALL Progress(float timeDelta, float timeNew, VEHICLE_CONTEXT *context,
                                          float *torque, float *steer, float *brakes);

/* Cleanup: called once before unloading. */
KARVONA_EXPORT void KARVONA_CALL Cleanup(void);

/* Function-pointer types, as a host resolves the exports. */
typedef const char *(KARVONA_CALL *KarvonaGetDescriptionFn)(void);
typedef TUNING_PARAMETERS *(KARVONA_CALL *KarvonaGetTuningParametersFn)(TUNING_PARAMETERS *);
typedef void(KARVONA_CALL *KarvonaInitFn)(void);
typedef void(KARVONA_CALL *KarvonaResetFn)(void);
typedef void(KARVONA_CALL *KarvonaProgressFn)(float, float, VEHICLE_CONTEXT *, float *, float *, float *);
typedef void(KARVONA_CALL *KarvonaCleanupFn)(void);

KARVONA_C_END

#endif /* KARVONA_CONTROLLER_H */

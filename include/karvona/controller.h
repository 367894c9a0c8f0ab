/*
 * Karvona controller plug-in ABI: the six functions a controller exports.
 *
 * A controller is a shared library loaded by the host, one library per car.
 * The host resolves each function by its plain name and, failing that, by the
 * name with one leading underscore; GetDescription may be absent.
 *
 * MUST and MAY below say what each side has to do and what it can rely on.
 * "The host" is any host that loads controllers; a controller relies only on
 * what is stated here. What a particular host does where this leaves it a
 * choice is that host's own documentation.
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
 * library keeps module-level state and so drives exactly one car. A
 * controller MUST NOT call the host back, start threads or keep a call of
 * its own running after it returns.
 *
 * Errors: no export reports an error; no exception or ownership crosses the
 * boundary. A controller MUST NOT let an exception (or a longjmp) leave an
 * export.
 *
 * Environment: a controller MUST NOT assume a working directory, nor that
 * standard output is a terminal or is read by anyone. It MAY print on
 * standard output and MAY write files; files meant to sit beside the library
 * are found through the library's own path (GetModuleFileNameA on Windows),
 * never through the working directory. A host MAY load the library from a
 * copy of it, send standard output and error to files, and drive each car in
 * a process of its own with a working directory of its own.
 * A controller MUST NOT read standard input.
 */
#ifndef KARVONA_CONTROLLER_H
#define KARVONA_CONTROLLER_H

#include "karvona/export.h"
#include "karvona/records.h"

/*
 * The version of this contract. Version 1 is frozen: the records (their
 * fields, types, order and layout), the export names and signatures, the
 * calling convention and the calling order above never change. Every
 * controller built against version 1 runs in every host of version 1. A
 * change to any of them would be a new version of the contract, with a new
 * number.
 */
#define KARVONA_CONTRACT_VERSION 1

KARVONA_C_BEGIN

/*
 * GetDescription: the controller's display name. Optional export.
 *   Host: MAY call it at any time while the library is loaded, also before
 *   Init and after Cleanup, and any number of times. A host shows the file
 *   name for a controller without it.
 *   Controller: MUST return a constant NUL-terminated string that stays valid
 *   and unchanged while the library is loaded (a string literal).
 */
KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void);

/*
 * GetTuningParameters: the car-setup pair (records.h, TUNING_PARAMETERS).
 *   Host: MAY call it at any time while the library is loaded, also before
 *   Init and after Cleanup. It passes a record it owns, already holding the
 *   car's own pair, so a field the controller leaves unwritten keeps the
 *   car's value. How often it calls it, and how it applies the pair, is the
 *   host's choice.
 *   Controller: MAY write either field or both, with values in 0..1, and
 *   MUST return the pointer it received. It MUST NOT keep the pointer.
 */
KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* params);

/*
 * Init: once after loading, and again after each Cleanup, before any Reset
 * or Progress.
 *   Host: MUST call it before the first Reset or Progress.
 *   Controller: MUST leave itself ready to race, exactly as a Reset would:
 *   a host MAY start the first race with or without a Reset after Init.
 */
KARVONA_EXPORT void KARVONA_CALL Init(void);

/*
 * Reset: the start of a race.
 *   Host: calls it at the start of each race after the first, and MAY call it
 *   before the first one too. It never calls it before Init or after Cleanup.
 *   Controller: MUST forget everything of the previous race (stored
 *   position, counters, the waypoint it was heading for).
 */
KARVONA_EXPORT void KARVONA_CALL Reset(void);

/*
 * Progress: one simulation step.
 *   timeDelta  time elapsed since the previous step. Host: MUST pass a finite
 *              value above 0.
 *              Controller: MAY divide by it; MUST NOT assume that it is
 *              constant or has a particular value. Speed is not in the
 *              context: derive it from the distance between this step's
 *              position and the previous one, divided by timeDelta.
 *   timeNew    the host's race clock after this step: it grows from one call
 *              to the next within a race.
 *   context    the car's state; host-owned, valid for this call only (see
 *              records.h for what the waypoint window guarantees).
 *   torque     out: drive, 0..1. in: the value this controller left there at
 *              its previous call of the race, unchanged, also when it was
 *              out of range (0 at the first call of a race). A host applies
 *              an out-of-range value clamped and a non-finite one as 0, and
 *              replaces a non-finite value by 0 before presenting it again.
 *   steer      out: steering, -1..1, positive turns toward larger heading
 *              (counter-clockwise). in: as for torque.
 *   brakes     out: braking, 0..1. in: always 0. A controller that does not
 *              decide to brake in a step MAY leave it untouched.
 *   Host: MUST present torque and steer as described, so that a controller
 *   MAY leave them untouched to keep its previous command.
 *   Controller: MUST NOT keep any of the pointers after it returns. A step
 *   SHOULD cost microseconds, not milliseconds (a host MAY call every car's
 *   Progress once per displayed frame), SHOULD NOT allocate memory, and MUST
 *   NOT block, sleep or wait: a host MAY stop a controller whose call does
 *   not return in time.
 * The three output pointers are host-owned and valid for this call only.
 */
KARVONA_EXPORT void KARVONA_CALL Progress(float timeDelta, float timeNew, VEHICLE_CONTEXT* context, float* torque,
                                          float* steer, float* brakes);

/*
 * Cleanup: once before unloading.
 *   Host: MUST call it once before unloading the library, and Init again
 *   before any further Reset or Progress. A host MAY load a fresh copy of the
 *   library for every race.
 *   Controller: MUST release what it holds (files, memory); a second Cleanup
 *   without an Init between SHOULD do nothing.
 */
KARVONA_EXPORT void KARVONA_CALL Cleanup(void);

/* Function-pointer types, as a host resolves the exports. */
typedef const char*(KARVONA_CALL* KarvonaGetDescriptionFn)(void);
typedef TUNING_PARAMETERS*(KARVONA_CALL* KarvonaGetTuningParametersFn)(TUNING_PARAMETERS*);
typedef void(KARVONA_CALL* KarvonaInitFn)(void);
typedef void(KARVONA_CALL* KarvonaResetFn)(void);
typedef void(KARVONA_CALL* KarvonaProgressFn)(float, float, VEHICLE_CONTEXT*, float*, float*, float*);
typedef void(KARVONA_CALL* KarvonaCleanupFn)(void);

KARVONA_C_END

#endif /* KARVONA_CONTROLLER_H */

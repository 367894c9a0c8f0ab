/*
 * Karvona parameters extension: settings a host hands to a controller when
 * it starts a race, so that an author tries other figures without
 * rebuilding (karvona-race --param speed=60).
 *
 * Optional. A controller that wants parameters exports both functions below
 * next to the contract's six (karvona/controller.h, which does not change);
 * one without them loads and races as before, and a host refuses to give it
 * parameters.
 *
 * Calling order: Init, then SetParameter once for each parameter given (in
 * the order given; a name given twice is set twice, the last value holds),
 * then Reset, GetTuningParameters and Progress as the contract says. The
 * values hold until Cleanup: a controller keeps them across Reset. `name`
 * is valid only during the call.
 *
 *   KarvonaParametersVersion()  returns KARVONA_PARAMETERS_VERSION, the
 *                               version of this header the controller was
 *                               built with; a host gives parameters only to
 *                               a controller of a version it knows.
 *   SetParameter(name, value)   returns nonzero when the controller knows
 *                               `name` and takes `value` (a finite number),
 *                               0 when it does not: the host then ends that
 *                               car's race with an error naming both.
 */
#ifndef KARVONA_PARAMETERS_H
#define KARVONA_PARAMETERS_H

#include "karvona/export.h"

#define KARVONA_PARAMETERS_VERSION 1

KARVONA_C_BEGIN

typedef int(KARVONA_CALL* KarvonaParametersVersionFn)(void);
typedef int(KARVONA_CALL* KarvonaSetParameterFn)(const char* name, double value);

KARVONA_EXPORT int KARVONA_CALL KarvonaParametersVersion(void);
KARVONA_EXPORT int KARVONA_CALL SetParameter(const char* name, double value);

KARVONA_C_END

#endif /* KARVONA_PARAMETERS_H */

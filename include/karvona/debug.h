/*
 * Karvona debug channel: an optional export through which a controller shows
 * its own figures (a target speed, the phase of its state machine) and
 * points (the point it aims at, a line to it) beside what it did.
 *
 * It extends the contract without changing it (controller.h and
 * KARVONA_CONTRACT_VERSION stay as they are): a host that does not know the
 * export ignores it, and a controller without it loads and races exactly as
 * before.
 *
 * GetDebugChannel: after each Progress call, karvona-race calls it (resolved
 * like the contract's exports, by its plain name or with one leading
 * underscore) and copies out what the returned channel holds at that moment;
 * a controller never calls the host. It records the values and marks with
 * that step, in the telemetry file (one column per value, after the standard
 * ones), the replay page (charts and marks on the map) and the picture
 * (--plot-marks). Nothing of it changes what the car does.
 *   Controller: MUST return NULL or a pointer to a channel that stays valid
 *   until the next call into the controller; the names and arrays it points
 *   to likewise. It SHOULD keep the same names, in the same order, for the
 *   whole race.
 *   Host (karvona-race), for any channel it is given:
 *     - version other than KARVONA_DEBUG_VERSION, or NULL: nothing recorded
 *       for that step;
 *     - the first KARVONA_DEBUG_MAX_VALUES values and KARVONA_DEBUG_MAX_MARKS
 *       marks are kept, the others dropped (counted);
 *     - a name keeps its first KARVONA_DEBUG_MAX_NAME bytes of letters,
 *       digits and "_.-"; any other byte becomes '_'; an empty or repeated
 *       name gets a number;
 *     - the names at the first Progress call make the columns for the whole
 *       race (none when that call gives no channel); later, a value or mark
 *       is matched by name, one with a name not seen then is dropped
 *       (counted) and a column without a match at a step is left empty
 *       (a name at the same address as at the step before counts as the
 *       same name: rewrite a name in place and it keeps its column);
 *     - a non-finite value is recorded as 0 and a mark with a non-finite
 *       coordinate is left out of its step, both counted, as non-finite
 *       outputs are; marks far off the track are recorded as given (a
 *       picture or page does not draw what is far outside its view).
 */
#ifndef KARVONA_DEBUG_H
#define KARVONA_DEBUG_H

#include "karvona/export.h"

/* The version of this extension, in KARVONA_DEBUG_CHANNEL::version. */
#define KARVONA_DEBUG_VERSION 1

#define KARVONA_DEBUG_MAX_VALUES 16
#define KARVONA_DEBUG_MAX_MARKS 4
#define KARVONA_DEBUG_MAX_NAME 31

KARVONA_C_BEGIN

/* One named figure of this step. */
typedef struct KARVONA_DEBUG_VALUE {
    const char* name;
    float value;
} KARVONA_DEBUG_VALUE;

/* One named point in track coordinates; with isLine, the line from (x, y) to (x2, y2). */
typedef struct KARVONA_DEBUG_MARK {
    const char* name;
    float x, y;
    int isLine;
    float x2, y2;
} KARVONA_DEBUG_MARK;

typedef struct KARVONA_DEBUG_CHANNEL {
    int version; /* KARVONA_DEBUG_VERSION */
    int valueCount;
    const KARVONA_DEBUG_VALUE* values;
    int markCount;
    const KARVONA_DEBUG_MARK* marks;
} KARVONA_DEBUG_CHANNEL;

KARVONA_EXPORT const KARVONA_DEBUG_CHANNEL* KARVONA_CALL GetDebugChannel(void);

typedef const KARVONA_DEBUG_CHANNEL*(KARVONA_CALL* KarvonaGetDebugChannelFn)(void);

KARVONA_C_END

#endif /* KARVONA_DEBUG_H */

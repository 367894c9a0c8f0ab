/*
 * Karvona controller plug-in ABI: the records exchanged with the host.
 *
 * All records are plain data, fields in the order given, each at its natural
 * alignment. The simulator is a 32-bit program; the offsets quoted below are
 * those of a 32-bit build (4-byte pointers) and are checked at compile time
 * whenever the target is 32-bit. On 64-bit targets the field order and sizes
 * are checked; only the pointer and what follows it move.
 *
 * Units: positions in track units, angles in degrees measured from +x toward
 * +y (the sense of atan2(dy, dx)), speeds in track units per unit of the
 * `timeDelta` passed to Progress. The context carries no speed: a controller
 * derives it from its own previous position (see Progress in controller.h).
 * A bearing is atan2(dy, dx) * 180 / pi; a bearing relative to the car is
 * that minus `heading`, folded once into -180..180 (heading lies within
 * -360..360, so one fold is enough).
 */
#ifndef KARVONA_RECORDS_H
#define KARVONA_RECORDS_H

#include <stddef.h>

/* WAYPOINT: one point of the course. 12 bytes; arrays of them are contiguous. */
typedef struct WAYPOINT {
    float x;       /* offset 0: x coordinate, track units */
    float y;       /* offset 4: y coordinate, track units */
    float heading; /* offset 8: the waypoint's third value; see below */
} WAYPOINT;
/*
 * WAYPOINT.heading: the host's third value of the waypoint. A controller
 * MUST NOT depend on it: no host promises what it holds, and none of the
 * samples' commands depends on it.
 */

/*
 * VEHICLE_CONTEXT: the car's state at the current step.
 *
 * Owned by the host. A controller reads it only during the Progress call that
 * received it and keeps no pointer to it or to `waypoints`; it MUST NOT write
 * to it.
 *
 * Host guarantees (the controllers rely on them):
 *   - entries 0 .. nWpCount-1 at `waypoints` are the waypoints still to pass,
 *     in driving order; entry 0 is the current one;
 *   - at least KARVONA_MIN_READABLE_WAYPOINTS entries are readable at
 *     `waypoints` on every call, also when nWpCount is smaller; what the
 *     entries from nWpCount on hold is the host's choice;
 *   - when the car passes the current waypoint the window moves by exactly
 *     one: the next call's entry 0 is this call's entry 1 and nWpCount is one
 *     smaller;
 *   - the three bytes after bIsBlocked are zero, so the blocked flag may also
 *     be read as a 32-bit word.
 * A controller MAY rely on these. It MUST NOT read beyond
 * max(nWpCount, KARVONA_MIN_READABLE_WAYPOINTS) entries, nor assume that the
 * entries from nWpCount on are real waypoints.
 */
typedef struct VEHICLE_CONTEXT {
    float x;             /* offset 0: car position, x */
    float y;             /* offset 4: car position, y */
    float heading;       /* offset 8: car direction, degrees, any value in -360..360 */
    int nWpCount;        /* offset 12: waypoints still to pass, current one included; >= 1 while racing, 1 = last */
    WAYPOINT* waypoints; /* offset 16: current waypoint, followed by the rest of the race */
    unsigned char bIsBlocked;   /* offset 20: 0 while the car moves freely, non-zero while blocked */
    unsigned char bReserved[3]; /* offsets 21-23: kept at zero by the host */
} VEHICLE_CONTEXT;

/*
 * TUNING_PARAMETERS: car-setup pair that GetTuningParameters fills. The host
 * hands the record over holding the car's own pair; what the controller
 * writes is what the car races with. What each balance does to the car is
 * the host's car model.
 */
typedef struct TUNING_PARAMETERS {
    float torqueBalance; /* torque balance of the car, 0..1 */
    float brakeBalance;  /* brake balance of the car, 0..1 */
} TUNING_PARAMETERS;

/* Number of waypoint entries the host keeps readable on every Progress call. */
#define KARVONA_MIN_READABLE_WAYPOINTS 5

/* ---- layout checks ------------------------------------------------------ */

#if defined(__cplusplus)
#define KARVONA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KARVONA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

KARVONA_STATIC_ASSERT(sizeof(float) == 4, "float must be IEEE single precision");
KARVONA_STATIC_ASSERT(sizeof(int) == 4, "int must be 32 bits");
KARVONA_STATIC_ASSERT(sizeof(WAYPOINT) == 12, "WAYPOINT is 12 bytes");
KARVONA_STATIC_ASSERT(offsetof(WAYPOINT, y) == 4, "WAYPOINT.y at 4");
KARVONA_STATIC_ASSERT(offsetof(WAYPOINT, heading) == 8, "WAYPOINT.heading at 8");
KARVONA_STATIC_ASSERT(sizeof(TUNING_PARAMETERS) == 8, "TUNING_PARAMETERS is two floats");
KARVONA_STATIC_ASSERT(offsetof(TUNING_PARAMETERS, brakeBalance) == 4, "brakeBalance at 4");
KARVONA_STATIC_ASSERT(offsetof(VEHICLE_CONTEXT, y) == 4, "VEHICLE_CONTEXT.y at 4");
KARVONA_STATIC_ASSERT(offsetof(VEHICLE_CONTEXT, heading) == 8, "VEHICLE_CONTEXT.heading at 8");
KARVONA_STATIC_ASSERT(offsetof(VEHICLE_CONTEXT, nWpCount) == 12, "VEHICLE_CONTEXT.nWpCount at 12");
KARVONA_STATIC_ASSERT(offsetof(VEHICLE_CONTEXT, waypoints) == 16, "VEHICLE_CONTEXT.waypoints at 16");
KARVONA_STATIC_ASSERT(offsetof(VEHICLE_CONTEXT, bIsBlocked) == 16 + sizeof(WAYPOINT*),
                      "bIsBlocked follows the waypoint pointer");
KARVONA_STATIC_ASSERT(offsetof(VEHICLE_CONTEXT, bReserved) == offsetof(VEHICLE_CONTEXT, bIsBlocked) + 1,
                      "reserved bytes follow bIsBlocked");

#if defined(_WIN32) && !defined(_WIN64) || defined(__i386__) || defined(__ILP32__) || \
    (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4)
/* The simulator's own layout. */
KARVONA_STATIC_ASSERT(sizeof(void*) == 4, "32-bit target");
KARVONA_STATIC_ASSERT(offsetof(VEHICLE_CONTEXT, bIsBlocked) == 20, "VEHICLE_CONTEXT.bIsBlocked at 20");
KARVONA_STATIC_ASSERT(sizeof(VEHICLE_CONTEXT) == 24, "VEHICLE_CONTEXT is 24 bytes on 32-bit");
#endif

#endif /* KARVONA_RECORDS_H */

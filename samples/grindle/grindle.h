/*
 * grindle: target-speed controller with an in-memory sample recorder.
 *
 * Beyond the six contract functions, the library publishes everything a step
 * computes: every module-level variable under its own unmangled name, and the
 * steps of the law as C++ functions (their exported names are mangled and
 * encode the parameter lists). All variables are zero when the library is
 * loaded; every value is single precision.
 */
#ifndef KARVONA_GRINDLE_H
#define KARVONA_GRINDLE_H

#include "karvona/export.h"
#include "karvona/records.h"

/* Rows and columns of trace_debug, the table Debug fills. */
#define GRINDLE_TRACE_ROWS 6000
#define GRINDLE_TRACE_COLUMNS 16

KARVONA_C_BEGIN

KARVONA_EXPORT extern float wp_x; /* current waypoint, copied at the start of each step */
KARVONA_EXPORT extern float wp_y;
KARVONA_EXPORT extern float wp_heading_deg; /* bearing of the current waypoint from the car, degrees */
KARVONA_EXPORT extern float wp_azimuth;     /* wp_heading_deg minus the car's heading, folded once */
KARVONA_EXPORT extern float last_x;         /* car position at the end of the previous step */
KARVONA_EXPORT extern float last_y;
KARVONA_EXPORT extern unsigned char race_started; /* 1 once the first step of the race has run */
KARVONA_EXPORT extern int sample_nbr;             /* Debug calls since Reset: the next row of trace_debug */
KARVONA_EXPORT extern float wp_dist;              /* distance left after the horizon and the margin */
KARVONA_EXPORT extern float vitesse_cible;        /* target speed for the coming turn */
KARVONA_EXPORT extern float vitesse_actuelle;     /* current speed */
KARVONA_EXPORT extern float vitesse_future;       /* speed predicted at the end of the horizon */
KARVONA_EXPORT extern float d_decel_correction;   /* distance covered during the horizon */
KARVONA_EXPORT extern float t_decel;              /* time to slow from vitesse_future to vitesse_cible */
KARVONA_EXPORT extern float dist_2p;              /* distance from the current waypoint to the next */
KARVONA_EXPORT extern float d_decel;              /* distance needed to slow down */
KARVONA_EXPORT extern float angle_virage;         /* bearing of the coming segment minus heading, folded once */
KARVONA_EXPORT extern float correction_braquage;  /* steering factor, 100 / vitesse_actuelle, at most 1 */
KARVONA_EXPORT extern float last_wp_x;            /* wp_x, wp_y at the previous Debug call */
KARVONA_EXPORT extern float last_wp_y;
KARVONA_EXPORT extern int wp_nbr; /* waypoint changes Debug has seen */
KARVONA_EXPORT extern float trace_debug[GRINDLE_TRACE_ROWS][GRINDLE_TRACE_COLUMNS];

KARVONA_C_END

#ifdef __cplusplus
/* Measurements and predictions of the step (dt: the time step). */
KARVONA_EXPORT void KARVONA_CALL Init_calcul(VEHICLE_CONTEXT* ctx, float dt);
/* Target speed from dist_2p and angle_virage. */
KARVONA_EXPORT void KARVONA_CALL Vitesse_cible();
/* Steering command. */
KARVONA_EXPORT void KARVONA_CALL Direction(VEHICLE_CONTEXT* ctx, float* steer);
/* Torque and brake commands; reads the steering Direction wrote, before limiting. */
KARVONA_EXPORT void KARVONA_CALL Couple(VEHICLE_CONTEXT* ctx, float* torque, float* brakes, float* steer);
/* Limits steering, then torque, to -1..1. */
KARVONA_EXPORT void KARVONA_CALL Ecretage(float* torque, float* steer);
/* Records one row of trace_debug; a, b and c land in columns 8, 9 and 13. */
KARVONA_EXPORT void KARVONA_CALL Debug(VEHICLE_CONTEXT* ctx, float* a, float* b, float* c);
#endif

#endif /* KARVONA_GRINDLE_H */

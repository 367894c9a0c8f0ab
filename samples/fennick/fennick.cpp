// fennick ("VORSKA"): a cascade of fixed thresholds on the distance to the
// current waypoint, the speed, the bearing error and the turn at the next
// waypoint, with an eleven-value steering history, hairpin handling and run
// statistics printed on standard output while the last waypoint is current.
//
// Angles are degrees; arithmetic is single precision, library mathematics
// (square root, atan2) double precision rounded back to float.

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "geometry.h"
#include "karvona/controller.h"
#include "karvona/samples/text_format.h"

// printf's text, formatted faster; the stream, and so each flush, is stdout's.
using karvona::samples::print;

namespace fennick {
namespace {

// ---- Constants --------------------------------------------------------------

constexpr double kPi = 3.141592653589793;
// Speed thresholds are written base + margin.
constexpr float kMargin = 16.0f;
// The steering rules and the end of a hairpin brake above this speed.
constexpr float kBrakeSpeed = 19.0f;
constexpr const char* kLogFile = "./test.txt";

// ---- State: module-level, zero at load --------------------------------------

int count;               // Progress calls since the last Reset
float last_wp_x;         // the car's position at the previous step,
float last_wp_y;         // despite the names
float last_steer_pct;    // steering history: h0 = previous step's output,
float last_steer_pct_1;  // h1 .. h10 = the outputs of 2 .. 11 steps back
float last_steer_pct_2;
float last_steer_pct_3;
float last_steer_pct_4;
float last_steer_pct_5;
float last_steer_pct_6;
float last_steer_pct_7;
float last_steer_pct_8;
float last_steer_pct_9;
float last_steer_pct_10;
float last_brakes;  // previous step's brake output, 0 or 1
float max_vitesse;
float somme_vitesse;
float moyenne_vitesse;
int nb_brakes;
int nb_blocked;
int epingle_detectee;  // hairpin flag; survives Reset
std::FILE* file_log;   // "./test.txt", opened by Reset, never written

// The history entries by index, h[0] = last_steer_pct .. h[10] = last_steer_pct_10.
float* const h[11] = {&last_steer_pct,   &last_steer_pct_1, &last_steer_pct_2, &last_steer_pct_3,
                      &last_steer_pct_4, &last_steer_pct_5, &last_steer_pct_6, &last_steer_pct_7,
                      &last_steer_pct_8, &last_steer_pct_9, &last_steer_pct_10};

// The log file is left open by Cleanup; unloading the library closes it.
struct LogFileCloser {
    ~LogFileCloser() {
        if (file_log != nullptr) std::fclose(file_log);
        file_log = nullptr;
    }
} log_file_closer;

// Counters stop at INT_MAX instead of overflowing on an endless race.
void increment(int& counter) {
    if (counter < INT_MAX) ++counter;
}

// ---- Working values of one step ---------------------------------------------

struct Step {
    float vitesse;
    float dist_wp0, dist_wp01;
    float bearing_wp0, dir_01, dir_12;
    float steer_err, steer_err_raw, seg_err, turn_1;
    float align_err, turn_gap, abs_err;
    int sign_err;
    float torque_pct, steer_pct;
    int brakes;
    float torque_gain;
};

float direction(float from_x, float from_y, float to_x, float to_y) {
    const float dy = to_y - from_y;
    const float dx = to_x - from_x;
    return static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 180.0 / kPi);
}

// One correction into -180..180.
float normalise(float angle) {
    if (angle < -180.0f) angle += 360.0f;
    else if (angle > 180.0f) angle -= 360.0f;
    return angle;
}

// ---- Speed and step count ---------------------------------------------------

void measure_speed(Step& s, float timeDelta, const VEHICLE_CONTEXT& car) {
    s.vitesse = 0.0f;
    if (count > 0 && timeDelta > 0.0f) {
        const float dx = last_wp_x - car.x;
        const float dy = last_wp_y - car.y;
        s.vitesse = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)) / timeDelta);
    }
    if (count > 0 && s.vitesse > max_vitesse) max_vitesse = s.vitesse;
    increment(count);
}

// ---- Geometry of waypoints 0, 1 and 2 ---------------------------------------

void measure_geometry(Step& s, const VEHICLE_CONTEXT& car) {
    const WAYPOINT& wp0 = car.waypoints[0];
    const WAYPOINT& wp1 = car.waypoints[1];
    const WAYPOINT& wp2 = car.waypoints[2];

    s.dist_wp0 = distance_au_carre(wp0.x, car.x, wp0.y, car.y);
    s.dist_wp01 = distance_au_carre(wp1.x, wp0.x, wp1.y, wp0.y);

    s.bearing_wp0 = direction(car.x, car.y, wp0.x, wp0.y);
    s.dir_01 = direction(wp0.x, wp0.y, wp1.x, wp1.y);
    s.dir_12 = direction(wp1.x, wp1.y, wp2.x, wp2.y);

    // Look-ahead correction by the absolute direction of the next segment.
    s.steer_err = s.bearing_wp0 - car.heading;
    if (s.vitesse > 24.0f && s.dist_wp01 > 60.0f) {
        if (s.dist_wp0 > 60.0f) s.steer_err -= s.dir_01 / 60.0f;
        else if (s.dist_wp0 > 50.0f) s.steer_err -= s.dir_01 / 90.0f;
        else if (s.dist_wp0 > 40.0f) s.steer_err -= s.dir_01 / 120.0f;
    }

    s.steer_err_raw = s.bearing_wp0 - car.heading;
    s.seg_err = s.dir_01 - car.heading;
    s.turn_1 = s.dir_12 - s.dir_01;

    s.steer_err = normalise(s.steer_err);
    s.steer_err_raw = normalise(s.steer_err_raw);
    s.seg_err = normalise(s.seg_err);
    s.turn_1 = normalise(s.turn_1);

    s.align_err = abs(s.steer_err - s.seg_err);
    s.turn_gap = abs(s.turn_1 - s.seg_err);
    s.abs_err = abs(s.steer_err);
    s.sign_err = s.steer_err >= 0.0f ? 1 : -1;
}

// ---- Base torque, from the alignment and the distance -----------------------

void base_torque(Step& s) {
    s.brakes = 0;
    s.torque_gain = 0.9f;
    const float d = s.dist_wp0;
    const float v = s.vitesse;
    if (s.align_err < 20.0f && s.turn_gap < 20.0f) {
        s.torque_pct = 1.0f;
    } else if (s.align_err < 20.0f && s.turn_gap < 60.0f) {
        if (d < 20.0f) s.torque_pct = 0.61f;
        else if (d < 40.0f) s.torque_pct = 0.96f;
        else if (d < 50.0f) s.torque_pct = 0.98f;
        else s.torque_pct = 0.99f;
    } else if (d < 20.0f) {
        if (v > 30.0f) {
            s.torque_pct = 0.39f;
            s.brakes = 1;
        } else {
            s.torque_pct = 0.69f;
        }
    } else if (d < 40.0f) {
        s.torque_pct = v < 24.0f ? 0.91f : 0.78f;
    } else if (d < 50.0f) {
        s.torque_pct = v < 30.0f ? 0.93f : 0.68f;
    } else if (d < 60.0f) {
        s.torque_pct = v < 30.0f ? 0.94f : 0.74f;
    } else {
        s.torque_pct = 0.95f;
    }
}

// ---- Base steering: slow, near, middle or far -------------------------------

void brake_above(Step& s, float speed) {
    if (s.vitesse > speed) s.brakes = 1;
}

struct TurnBrake {
    float turn;   // |turn_1| above this ...
    float speed;  // ... and vitesse above this: brake
};

// Near the waypoint: the first row whose two conditions hold brakes.
constexpr TurnBrake kNearTurnBrakes[] = {
    {50.0f, 19.0f + kMargin}, {40.0f, 24.0f + kMargin}, {30.0f, 30.0f + kMargin},
    {20.0f, 35.0f + kMargin}, {10.0f, 45.0f + kMargin}, {5.0f, 55.0f + kMargin},
};

void near_steering(Step& s) {
    const float turn = abs(s.turn_1);
    for (const TurnBrake& row : kNearTurnBrakes) {
        if (turn > row.turn && s.vitesse > row.speed) {
            s.brakes = 1;
            break;
        }
    }
    if (s.abs_err > 170.0f) {
        brake_above(s, kBrakeSpeed);
        s.torque_pct /= 4.0f;
        s.steer_pct = 1.0f;
    } else if (s.abs_err > 60.0f) {
        brake_above(s, kBrakeSpeed);
        s.torque_pct -= 0.3f;
        s.steer_pct = static_cast<float>(s.sign_err);
    } else if (s.abs_err > 40.0f) {
        brake_above(s, kBrakeSpeed);
        s.torque_pct -= 0.2f;
        s.steer_pct = s.steer_err / 55.0f;
    } else if (s.abs_err > 30.0f) {
        brake_above(s, kBrakeSpeed);
        s.torque_pct -= 0.1f;
        s.steer_pct = s.steer_err / 40.0f;
    } else {
        s.steer_pct = s.steer_err / 40.0f;
    }
}

// The fractions of sign_err below are real quotients (+-0.5, +-0.667, ...),
// not integer divisions that would steer 0.
void middle_steering(Step& s) {
    const float sign = static_cast<float>(s.sign_err);
    if (abs(s.turn_1) > 50.0f && s.vitesse > 19.0f + kMargin) s.brakes = 1;
    if (s.abs_err > 170.0f) {
        brake_above(s, kBrakeSpeed);
        s.torque_pct /= 4.0f;
        s.steer_pct = 1.0f;
    } else if (s.abs_err > 60.0f) {
        brake_above(s, kBrakeSpeed);
        s.steer_pct = sign / 2.0f;
    } else if (s.abs_err > 40.0f) {
        brake_above(s, kBrakeSpeed);
        s.steer_pct = sign / 2.0f;
    } else {
        s.steer_pct = s.steer_err / 30.0f;
    }
}

void far_steering(Step& s) {
    const float sign = static_cast<float>(s.sign_err);
    if (s.abs_err > 170.0f) {
        s.torque_pct /= 4.0f;
        s.steer_pct = 1.0f;
    } else if (s.abs_err > 60.0f) {
        brake_above(s, kBrakeSpeed);
        s.steer_pct = s.vitesse > 17.0f ? 2.0f * sign / 3.0f : 3.0f * sign / 4.0f;
    } else if (s.abs_err > 40.0f) {
        brake_above(s, kBrakeSpeed);
        s.steer_pct = s.vitesse > 17.0f ? sign / 2.0f : 2.0f * sign / 3.0f;
    } else if (s.abs_err > 30.0f) {
        s.steer_pct = sign / 3.0f;
    } else {
        s.steer_pct = s.steer_err / 30.0f;
    }
}

// The value 1.0 for a waypoint more than 170 degrees off is positive whatever
// the side; only the slow regime steers by the signed error in degrees.
void base_steering(Step& s) {
    if (s.vitesse < 8.0f && s.abs_err > 20.0f) s.steer_pct = s.steer_err;
    else if (s.dist_wp0 < 40.0f) near_steering(s);
    else if (s.dist_wp0 < 50.0f) middle_steering(s);
    else far_steering(s);
}

// ---- Blocked car, bookkeeping and statistics --------------------------------

// The blocked flag is tested as the 32-bit word at its offset; the host keeps
// the three bytes after it zero.
bool is_blocked(const VEHICLE_CONTEXT& car) {
    std::uint32_t word;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&car) + offsetof(VEHICLE_CONTEXT, bIsBlocked),
                sizeof word);
    return word != 0;
}

void print_statistics() {
    moyenne_vitesse = somme_vitesse / static_cast<float>(count);
    print("STATISTIQUES-------------\n");
    print("VITESSE MAX     :%f \n", static_cast<double>(max_vitesse));
    print("VITESSE MOYENNE :%f \n", static_cast<double>(moyenne_vitesse));
    print("NB POINT        :%d \n", count);
    print("NB BRAKES       :%d \n", nb_brakes);
    print("NB BLOCKED      :%d \n", nb_blocked);
    std::fflush(stdout);
}

void bookkeeping(Step& s, const VEHICLE_CONTEXT& car) {
    if (is_blocked(car)) {
        s.torque_pct = 1.0f;
        increment(nb_blocked);
    }
    last_wp_x = car.x;
    last_wp_y = car.y;
    somme_vitesse += s.vitesse;
    if (car.nWpCount <= 1) print_statistics();
}

// ---- Brake release and repeated braking -------------------------------------

void release_brakes(Step& s) {
    if (s.vitesse < 8.0f && s.brakes == 1) s.brakes = 0;
    if (s.dist_wp0 > 40.0f && last_brakes == 1.0f && s.brakes == 1 && s.vitesse > 17.0f) {
        const bool strong_torque = s.torque_pct > 0.8f;
        s.torque_pct = 0.0f;
        if (strong_torque) s.brakes = 0;
    }
}

// ---- Straight-line boost (signed steering: any left turn passes) ------------

void straight_line_boost(Step& s) {
    const float v = s.vitesse;
    const float d = s.dist_wp0;
    if ((s.steer_pct < 0.02f && d > 60.0f && v < 24.0f) || (count <= 4 && v < 24.0f)) {
        s.torque_pct += 0.4f;
        s.torque_gain = 1.0f;
    } else if (s.steer_pct < 0.01f && d > 60.0f && v < 30.0f) {
        s.torque_pct += 0.1f;
        s.torque_gain = 1.0f;
    } else if (s.steer_pct < 0.01f && d > 50.0f && v < 24.0f) {
        s.torque_pct += 0.05f;
    }
}

// ---- Torque cut for steering ------------------------------------------------

void torque_cut_for_steering(Step& s) {
    const float v = s.vitesse;
    if (!(v > 17.0f)) return;
    const float steer = abs(s.steer_pct);
    if (steer > 0.4f) {
        if (s.brakes == 1) {
            s.torque_pct -= 0.5f;
        } else {
            if (v > 24.0f) s.brakes = 1;
            s.torque_pct -= 0.3f;
        }
        if (s.torque_pct > 0.7f) s.torque_pct -= 0.2f;
    } else if (steer > 0.3f) {
        if (s.brakes == 1) {
            s.torque_pct -= 0.4f;
        } else {
            if (v > 24.0f) s.brakes = 1;
            s.torque_pct -= v > 19.0f ? 0.3f : 0.05f;
        }
    } else if (steer > 0.2f) {
        if (s.brakes == 1) {
            s.torque_pct -= 0.3f;
        } else if (v > 24.0f) {
            s.brakes = 1;
            s.steer_pct = s.steer_pct - s.steer_pct * 0.7f;
            s.torque_pct = 0.0f;
        } else {
            s.torque_pct -= v > 19.0f ? 0.15f : 0.1f;
        }
    } else if (steer > 0.1f) {
        if (s.brakes == 1) {
            s.torque_pct -= 0.2f;
        } else {
            if (v > 24.0f) {
                s.steer_pct = s.steer_pct - s.steer_pct * 0.3f;
                s.brakes = 1;
            }
            s.torque_pct -= v > 24.0f ? 0.15f : v > 19.0f ? 0.1f : 0.05f;
        }
    }
}

// ---- Hairpin: sharper steering into it, less after it -----------------------

void hairpin(Step& s, const VEHICLE_CONTEXT& car) {
    if (!(car.nWpCount > 2)) return;
    const float sign_turn = s.turn_1 < 0.0f ? 1.0f : -1.0f;
    const float turn = abs(s.turn_1);
    float boost = 0.0f;
    if (turn > 150.0f) boost = 0.9f;
    else if (turn > 120.0f) boost = 0.8f;
    else if (turn > 90.0f) boost = 0.7f;

    if (boost > 0.0f) {
        if (s.dist_wp0 > 40.0f) s.steer_pct = s.steer_pct + sign_turn * s.steer_pct * boost;
        epingle_detectee = 1;
    } else if (epingle_detectee == 1) {
        brake_above(s, kBrakeSpeed);
        if (s.dist_wp0 > 60.0f) s.steer_pct = s.steer_pct - s.steer_pct * 0.9f;
        else if (s.dist_wp0 > 50.0f) s.steer_pct = s.steer_pct - s.steer_pct * 0.7f;
        else if (s.dist_wp0 > 40.0f) s.steer_pct = s.steer_pct - s.steer_pct * 0.4f;
        else epingle_detectee = 0;
    }
}

// ---- Steering history and smoothing -----------------------------------------

void clear_history(int first, int last) {
    for (int i = first; i <= last; ++i) *h[i] = 0.0f;
}

// 6 * steer_pct plus entries h0 .. h<last>.
float weighted_sum(float steer, int last) {
    float sum = 6.0f * steer;
    for (int i = 0; i <= last; ++i) sum += *h[i];
    return sum;
}

void smooth_steering(Step& s) {
    for (int i = 0; i <= 4; ++i) {
        if (abs(*h[i]) > abs(s.steer_pct)) *h[i] = s.steer_pct;
    }

    const float v = s.vitesse;
    const float steer = abs(s.steer_pct);
    const bool hairpin_allows = epingle_detectee == 0 || (s.steer_err_raw < 20.0f && s.seg_err < 40.0f);
    if (hairpin_allows && v > 10.0f && steer > 0.1f) {
        if (v > 30.0f) s.steer_pct = weighted_sum(s.steer_pct, 7) / 14.0f;
        else if (v > 24.0f) s.steer_pct = weighted_sum(s.steer_pct, 5) / 12.0f;
        else if (v > 17.0f) s.steer_pct = weighted_sum(s.steer_pct, 3) / 10.0f;
        else s.steer_pct = weighted_sum(s.steer_pct, 0) / 7.0f;
    } else if (epingle_detectee == 1) {
        clear_history(2, 7);
        if (steer < 0.1f && v < 19.0f && s.brakes == 1) s.brakes = 0;
    } else if (v < 15.0f) {
        clear_history(1, 7);
        if (steer < 0.5f) {
            s.torque_pct = 0.91f;
            s.torque_gain = 1.0f;
        }
    } else if (s.steer_err_raw < 8.0f && s.seg_err < 8.0f && steer < 0.03f && s.dist_wp0 > 50.0f) {
        s.torque_pct = 0.95f;
        s.torque_gain = 1.0f;
    } else if (s.steer_err_raw < 30.0f && s.seg_err < 70.0f) {
        if (v > 19.0f) s.steer_pct = (4.0f * s.steer_pct + last_steer_pct) / 5.0f;
        clear_history(5, 7);
    } else {
        clear_history(5, 7);
    }
}

// ---- Braking on strong steering ---------------------------------------------

struct SteerBrake {
    float steer;  // |steer_pct| above this ...
    float speed;  // ... and vitesse above this: brake
};

constexpr SteerBrake kSteerBrakes[] = {
    {0.9f, 8.0f + kMargin},  {0.8f, 13.0f + kMargin}, {0.7f, 15.0f + kMargin},
    {0.6f, 17.0f + kMargin}, {0.5f, 19.0f + kMargin}, {0.4f, 24.0f + kMargin},
};

struct SteerLimit {
    float steer;  // |steer_pct| above this ...
    float speed;  // ... and vitesse above this: steer sign_err * limit
    float limit;
};

constexpr SteerLimit kSteerLimits[] = {
    {0.02f, 35.0f + kMargin, 0.02f}, {0.03f, 30.0f + kMargin, 0.03f}, {0.05f, 24.0f + kMargin, 0.05f},
    {0.1f, 19.0f + kMargin, 0.1f},   {0.3f, 17.0f + kMargin, 0.3f},   {0.5f, 15.0f + kMargin, 0.5f},
};

void brake_on_strong_steering(Step& s, const VEHICLE_CONTEXT& car) {
    if (!(car.nWpCount > 2)) return;
    const float steer = abs(s.steer_pct);
    for (const SteerBrake& row : kSteerBrakes) {
        if (steer > row.steer && s.vitesse > row.speed) {
            s.brakes = 1;
            break;
        }
    }
    if (abs(last_steer_pct_10) < 0.4f && s.brakes == 1) {
        for (const SteerLimit& row : kSteerLimits) {
            if (steer > row.steer && s.vitesse > row.speed) {
                s.steer_pct = static_cast<float>(s.sign_err) * row.limit;
                break;
            }
        }
    }
}

// ---- Steering share, last waypoint, overspeed and limits --------------------

void finish_commands(Step& s, const VEHICLE_CONTEXT& car) {
    if (s.torque_pct > 0.7f) s.torque_pct -= abs(s.steer_pct);

    if (car.nWpCount <= 1 && s.brakes == 1) {
        s.brakes = 0;
        s.torque_pct = 1.0f;
        s.torque_gain = 1.0f;
    }

    if (s.vitesse > 55.0f) s.brakes = 1;
    if (s.torque_pct <= 0.2f) s.torque_pct = 0.2f;
    if (s.torque_pct >= 1.0f) s.torque_pct = 0.97f;
    if (s.steer_pct >= 1.0f) s.steer_pct = 0.99f;
    if (s.steer_pct <= -1.0f) s.steer_pct = -0.99f;
}

// ---- Memory for the next step -----------------------------------------------

void remember(const Step& s) {
    for (int i = 10; i >= 1; --i) *h[i] = *h[i - 1];
    last_steer_pct = s.steer_pct;
    last_brakes = static_cast<float>(s.brakes);
    if (s.brakes == 1) increment(nb_brakes);
}

void reset() {
    count = 0;
    last_wp_x = 0.0f;
    last_wp_y = 0.0f;
    last_steer_pct = 0.0f;
    last_brakes = 0.0f;
    max_vitesse = 0.0f;
    somme_vitesse = 0.0f;
    moyenne_vitesse = 0.0f;
    nb_brakes = 0;
    nb_blocked = 0;
    // History entries 1 to 10 and the hairpin flag carry over to the next race.

    if (file_log != nullptr) {
        print("Close\n");
        std::fflush(stdout);
        std::fclose(file_log);
        file_log = nullptr;
    }
    // A failed open leaves the file closed; nothing depends on it.
    file_log = std::fopen(kLogFile, "w");
}

// ---- One Progress step: the cascade, top to bottom --------------------------

void step(float timeDelta, const VEHICLE_CONTEXT& car, float& torque, float& steer, float& brakes) {
    Step s{};
    measure_speed(s, timeDelta, car);
    measure_geometry(s, car);
    base_torque(s);
    base_steering(s);
    bookkeeping(s, car);
    release_brakes(s);
    straight_line_boost(s);
    torque_cut_for_steering(s);
    hairpin(s, car);
    smooth_steering(s);
    brake_on_strong_steering(s, car);
    finish_commands(s, car);

    torque = s.torque_gain * s.torque_pct;
    steer = s.steer_pct;
    brakes = s.brakes == 1 ? 1.0f : 0.0f;

    remember(s);
}

}  // namespace
}  // namespace fennick

// ---- Exports ----------------------------------------------------------------

KARVONA_C_BEGIN

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "VORSKA"; }

KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* params) {
    params->torqueBalance = 0.48f;
    params->brakeBalance = 0.75f;
    return params;
}

KARVONA_EXPORT void KARVONA_CALL Init(void) {
    print("Init\n");
    std::fflush(stdout);
    fennick::reset();
}

KARVONA_EXPORT void KARVONA_CALL Reset(void) { fennick::reset(); }

KARVONA_EXPORT void KARVONA_CALL Progress(float timeDelta, float /*timeNew*/, VEHICLE_CONTEXT* context, float* torque,
                                          float* steer, float* brakes) {
    fennick::step(timeDelta, *context, *torque, *steer, *brakes);
}

KARVONA_EXPORT void KARVONA_CALL Cleanup(void) {
    // Nothing to release: the log file stays open until the next Reset.
}

KARVONA_C_END

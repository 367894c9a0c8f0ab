// brovik's driving decision, one Progress step: speed estimate, waypoint
// tracking with the danger level of the coming turn, bearing bands with
// anticipation, danger mode, blocked override. All arithmetic in double
// precision; the three outputs are floats.
#include <cmath>
#include <cstdint>

#include "brovik_controller.h"
#include "karvona/samples/bearing_degrees.h"

namespace brovik {

namespace {

constexpr double kOneNinth = 0.1111111111111111;
constexpr double kBrakeCurveStep = 1.0204081632653061;  // 1 / 0.98
constexpr double kNoLimit = 100;                        // SpdMax and SpeedTable without danger
constexpr double kUTurnAngle = 160;
constexpr double kUTurnSpeed = 10;
constexpr float kUTurnTorque = 0.2f;
constexpr float kHugeAngleTorque = 0.1f;
constexpr double kBrakeMarginDist = 6;  // braking aims 6 units before the waypoint
constexpr double kBrakeTicksPerSecond = 30;
constexpr double kSlowSpeed = 10;  // at or below: no braking index
constexpr int kNoBrakeIndex = 100;
constexpr double kRampStart = 6;      // anticipation ramp starts 6 units out
constexpr double kShortLegReach = 9;  // short leg: the 1-degree correction within 9 units
constexpr double kShortLegCorrection = 1;

using karvona::samples::Azimuth;
using karvona::samples::Distance;
using karvona::samples::Normalise;

// Truncation toward zero that saturates instead of overflowing (NaN gives 0).
int truncateToInt(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(value);
}

}  // namespace

void BrovikController::resetDrivingState() {
    PrevX = PrevY = 0;
    TgtX = TgtY = 0;
    AzWpNxt = 0;
    LenWpNxt = 0;
    LenWpPrev = 0;
    AzDanger = 0;
    LnDanger = 0;
    Danger = 0;
    SpdMax = kNoLimit;
    for (double& entry : SpeedTable) entry = kNoLimit;
    InDanger = false;
}

// A new waypoint became current: the turn it asks for, the leg after it, the
// danger level and the braking curve. `nt` is null without a next waypoint.
void BrovikController::enterWaypoint(const WAYPOINT& wp, const WAYPOINT* nt) {
    const Settings& s = config;

    AzWpNxt = 0;
    if (nt != nullptr) {
        const double legIn = Azimuth(double(wp.y) - double(TgtY), double(wp.x) - double(TgtX));
        const double legOut = Azimuth(double(nt->y) - double(wp.y), double(nt->x) - double(wp.x));
        AzWpNxt = Normalise(legOut - legIn);
    }
    LenWpPrev = LenWpNxt;
    LenWpNxt = nt != nullptr ? Distance(wp.x, wp.y, nt->x, nt->y) : 0;

    const double turn = std::fabs(AzWpNxt);
    AzDanger = turn > s.DgAzMax ? 10 : truncateToInt(turn * 10 / s.DgAzMax);

    // The divisor is DgLnMin, not DgLnMax - DgLnMin; with the defaults they are equal.
    if (LenWpNxt == 0 || LenWpNxt > s.DgLnMax) LnDanger = 0;
    else if (LenWpNxt < s.DgLnMin) LnDanger = s.LnDangerMax;
    else LnDanger = truncateToInt((s.DgLnMax - LenWpNxt) * s.LnDangerMax / s.DgLnMin);

    // Integer division truncating toward zero; 64 bits so that no setting overflows it.
    const std::int64_t score = (std::int64_t(AzDanger) + LnDanger) * 10;
    const std::int64_t level = score / (std::int64_t(s.LnDangerMax) + 10);
    Danger = level > 2147483647 ? 2147483647 : level < -2147483647 - 1 ? -2147483647 - 1 : int(level);

    if (Danger == 0) {
        SpdMax = kNoLimit;
        for (double& entry : SpeedTable) entry = kNoLimit;
    } else {
        // Level 1 gives DgSpMax, level 10 DgSpMin.
        SpdMax = s.DgSpMin + (s.DgSpMax - s.DgSpMin) * (10 - double(Danger)) * kOneNinth;
        SpeedTable[0] = SpdMax;
        for (int k = 1; k < kSpeedTableSize; ++k) SpeedTable[k] = SpeedTable[k - 1] * kBrakeCurveStep;
    }

    TgtX = wp.x;
    TgtY = wp.y;
    InDanger = false;
}

void BrovikController::step(float timeDelta, float timeNew, const VEHICLE_CONTEXT& car, float& torque, float& steer,
                            float& brakes) {
    const Settings& s = config;
    const WAYPOINT& wp = car.waypoints[0];
    const WAYPOINT* nt = car.nWpCount > 2 ? &car.waypoints[1] : nullptr;
    StepValues now;

    // Speed from the last position. A timeDelta of 0 or less measures
    // nothing: speed 0.
    if ((PrevX != 0 || PrevY != 0) && timeDelta > 0) now.Speed = Distance(PrevX, PrevY, car.x, car.y) / timeDelta;

    // Waypoint tracking: a change recomputes the turn data and the danger
    // level. Both coordinates must differ for a change.
    if (TgtX == 0 && TgtY == 0) {
        TgtX = wp.x;
        TgtY = wp.y;
    } else if (TgtX != wp.x && TgtY != wp.y) {
        enterWaypoint(wp, nt);
    }

    // Bearings of the current and the next waypoint.
    now.WpHead = Azimuth(double(wp.y) - double(car.y), double(wp.x) - double(car.x));
    now.WpAz = Normalise(now.WpHead - car.heading);
    if (nt != nullptr) {
        now.NtX = nt->x;
        now.NtY = nt->y;
        now.NtHead = Azimuth(double(nt->y) - double(car.y), double(nt->x) - double(car.x));
        now.WpAzNext = Normalise(now.NtHead - car.heading);
    }
    now.WpDist = Distance(car.x, car.y, wp.x, wp.y);

    // Braking index, where the speed is read on the braking curve: ticks of 1/30 s to the point 6 units before the
    // waypoint.
    now.BrakeIndex = now.Speed <= kSlowSpeed
                         ? kNoBrakeIndex
                         : truncateToInt((now.WpDist - kBrakeMarginDist) / now.Speed * kBrakeTicksPerSecond);

    // Steering and torque by bearing band. A is the bearing before anticipation.
    const double A = std::fabs(now.WpAz);
    const float sign = now.WpAz < 0 ? -1.0f : 1.0f;
    torque = 1.0f;
    now.Hint = "";
    if (A > kUTurnAngle) {
        steer = 1.0f;  // whatever the side
        torque = now.Speed > kUTurnSpeed ? 0.0f : kUTurnTorque;
        now.Hint = "DemiTour";
    } else if (A > s.AzDivide) {
        steer = sign;
        torque = now.Speed > s.HuSpdMax ? 0.0f : kHugeAngleTorque;
        now.Hint = "HugeAngle";
    } else {
        // Anticipation: shortly before the waypoint the bearing is bent by c.
        const double D = 2.0 * s.AzDistAnt + kRampStart;
        double c = 0;
        bool correct = false;
        if (LenWpPrev >= D) {
            if (now.WpDist < D) {
                // 0 at 6 units, 1 at AzDistAnt + 6, 0 again at D; negative closer than 6.
                const double ramp = now.WpDist <= s.AzDistAnt + kRampStart ? (now.WpDist - kRampStart) / s.AzDistAnt
                                                                           : (D - now.WpDist) / s.AzDistAnt;
                c = std::fabs(now.WpAzNext) / s.AzAntDiv * ramp;
                correct = true;
            }
        } else if (now.WpDist < kShortLegReach) {
            c = kShortLegCorrection;
            correct = true;
        }
        if (correct) now.WpAz = now.WpAzNext > now.WpAz ? now.WpAz - c : now.WpAz + c;

        steer = static_cast<float>(now.WpAz / s.AzDivide);  // not clamped
        if (A > s.AzStep1) {
            torque = now.Speed > s.AzS1Sp ? s.AzS1MoLw : s.AzS1MoHg;
            now.Hint = "BigAngle";
        } else if (A > s.AzStep2) {
            torque = now.Speed > s.AzS2Sp ? s.AzS2MoLw : s.AzS2MoHg;
            now.Hint = "MediumAngle";
        }
    }

    // Danger mode: on when the speed reaches the braking curve, off once
    // below SpdMax (this step still keeps the danger outputs).
    if (!InDanger && now.BrakeIndex > 0 && now.BrakeIndex < kSpeedTableSize && now.Speed >= SpeedTable[now.BrakeIndex])
        InDanger = true;
    if (InDanger) {
        torque = 0.0f;
        now.Hint = "Danger";
        if (A < s.AzMax) brakes = 1.0f;
        if (now.Speed < SpdMax) InDanger = false;
    }

    // Blocked, or the first step of a race (no speed yet): full drive
    // straight ahead.
    if (car.bIsBlocked != 0 || (PrevX == 0 && PrevY == 0)) {
        torque = 1.0f;
        steer = 0.0f;
        brakes = 0.0f;
        now.Hint = "Blocked";
    }

    // The position for the next speed estimate.
    PrevX = car.x;
    PrevY = car.y;

    // Statistics and trace row, as the log level asks.
    if (s.LogLevel > 0) updateStatistics(timeNew, wp, now);
    if (s.LogLevel > 1) writeTraceRow(timeNew, car, torque, steer, brakes, now);
}

}  // namespace brovik

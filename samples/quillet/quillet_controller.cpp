// quillet's construction, reset and step. Arithmetic in double precision;
// the three outputs are floats.
#include "quillet_controller.h"

#include <cmath>

#include "karvona/platform/module_path.h"
#include "karvona/samples/bearing_degrees.h"
#include "karvona/samples/trace_file.h"

namespace quillet {

namespace {

constexpr float kOneOver45 = 0.022222223f;  // 1/45 in single precision

// Distance torque: the first band the distance falls in.
constexpr double kNearDist = 8, kCloseDist = 12, kApproachDist = 16;
constexpr float kNearTorque = 0.1f, kCloseTorque = 0.2f, kApproachTorque = 0.5f;

// Bearing bands, degrees, and the speeds above which they cut the torque.
constexpr double kUTurnAngle = 170, kHugeAngle = 45, kBigAngle = 30, kMediumAngle = 15;
constexpr double kUTurnSpeed = 10, kHugeSpeed = 15, kBigSpeed = 20, kMediumSpeed = 20;
constexpr float kUTurnTorque = 0.1f, kHugeTorque = 0.1f, kBigTorque = 0.25f, kMediumTorque = 0.5f;

// Arrival brake: close, fast and within one degree.
constexpr double kArrivalDist = 16, kArrivalSpeed = 20, kArrivalAngle = 1;

constexpr const char* kTraceHeader =
    "TimeDelta\tTimeNew\tX\tY\tHeading\tnWpCount\tWpX\tWpY\tWpHead\tWpAz\tWpDist\tWpAzAbs\tWpAzSign\t"
    "Moteur\tVolant\tFrein\tbIsBlocked\tSpeed\n";

using karvona::samples::Azimuth;
using karvona::samples::Distance;
using karvona::samples::Normalise;

}  // namespace

QuilletController::QuilletController() {
    // The trace lies in the library's directory; without one, there is no trace.
    const std::string directory = karvona::platform::directory_of(karvona::platform::module_path());
    if (!directory.empty()) tracePath = directory + "KarvTraces.txt";
}

void QuilletController::reset() {
    PrevX = PrevY = 0;
    trace.reset();  // closes the previous race's trace
    if (!tracePath.empty()) trace = karvona::samples::open_trace("quillet", tracePath, kTraceHeader);
}

void QuilletController::step(float timeDelta, float timeNew, const VEHICLE_CONTEXT& car, float& torque, float& steer,
                             float& brakes) {
    const WAYPOINT& wp = car.waypoints[0];

    // Speed: -1 without a previous position; 0 when timeDelta measures nothing.
    double Speed = -1;
    if (PrevX != 0 || PrevY != 0) Speed = timeDelta > 0 ? Distance(PrevX, PrevY, car.x, car.y) / timeDelta : 0.0;

    // Bearing of the current waypoint.
    const double WpHead = Azimuth(double(wp.y) - double(car.y), double(wp.x) - double(car.x));
    const double WpAz = Normalise(WpHead - car.heading);
    const double WpAzAbs = std::fabs(WpAz);
    const int WpAzSign = WpAz < 0 ? -1 : 1;

    // Torque by the distance left: less drive the closer the waypoint.
    const double WpDist = Distance(car.x, car.y, wp.x, wp.y);
    float distanceTorque = 1.0f;
    if (WpDist < kNearDist) distanceTorque = kNearTorque;
    else if (WpDist < kCloseDist) distanceTorque = kCloseTorque;
    else if (WpDist < kApproachDist) distanceTorque = kApproachTorque;

    // Steering and torque by bands of bearing error; the wide bands cut the
    // torque when the car is fast.
    if (WpAzAbs > kUTurnAngle) {
        steer = 1.0f;  // whatever the side
        torque = Speed > kUTurnSpeed ? 0.0f : kUTurnTorque;
    } else if (WpAzAbs > kHugeAngle) {
        steer = float(WpAzSign);
        torque = Speed > kHugeSpeed ? 0.0f : kHugeTorque;
    } else if (WpAzAbs > kBigAngle) {
        steer = 0.5f * float(WpAzSign);
        torque = Speed > kBigSpeed ? 0.0f : kBigTorque;
    } else if (WpAzAbs > kMediumAngle) {
        steer = static_cast<float>(WpAz * kOneOver45);
        torque = Speed > kMediumSpeed ? 0.0f : kMediumTorque;
    } else {
        steer = static_cast<float>(WpAz * kOneOver45);
        torque = distanceTorque;
    }

    // Arrival brake: close, fast and aligned, so it would overshoot.
    if (WpDist < kArrivalDist && Speed > kArrivalSpeed && WpAzAbs < kArrivalAngle) {
        torque = 0.0f;
        brakes = 1.0f;
    }

    // Blocked: full drive; steering and brakes stay.
    if (car.bIsBlocked != 0) torque = 1.0f;

    // No previous position: straight ahead at full drive.
    if (PrevX == 0 && PrevY == 0) {
        torque = 1.0f;
        steer = 0.0f;
        brakes = 0.0f;
    }

    // The position for the next speed estimate.
    PrevX = car.x;
    PrevY = car.y;

    // One trace row per step.
    if (!trace) return;  // a row that goes nowhere is not built
    line.clear();
    line.append("%.5f\t%.5f\t%.5f\t%.5f\t%.5f\t", double(timeDelta), double(timeNew), double(car.x), double(car.y),
                double(car.heading));
    line.append("%d\t%.5f\t%.5f\t", car.nWpCount, double(wp.x), double(wp.y));
    line.append("%.5f\t%.5f\t%.5f\t", WpHead, WpAz, WpDist);
    line.append("%.5f\t%d\t%.5f\t%.5f\t%.5f\t%d\t%.5f\n", WpAzAbs, WpAzSign, double(torque), double(steer),
                double(brakes), int(car.bIsBlocked), Speed);
    trace->write(line.data(), line.size());  // a failed row is dropped; the step goes on
}

}  // namespace quillet

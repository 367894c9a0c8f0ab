// Fuzz target for the car-file parser: any bytes as a car file. The parser
// either refuses them with a std::runtime_error naming the file, or returns
// a car whose every value is finite, and which reads back the same from its
// own JSON (--show-car).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "karvona/host/car.h"

namespace {

using karvona::host::CarParams;

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CarParams car;
    try {
        car = karvona::host::parse_car(std::string(reinterpret_cast<const char*>(data), size), "fuzz.car");
    } catch (const std::runtime_error& e) {
        require(std::string(e.what()).rfind("fuzz.car: ", 0) == 0);
        return 0;
    }
    const double values[] = {car.wheelbase, car.max_steer_deg, car.accel,           car.top_speed,
                             car.traction,  car.grip,          car.slide_grip,      car.slip_recovery,
                             car.stop_time, car.coast_decel,   car.brake_decel_min, car.brake_decel_max};
    for (double v : values) require(std::isfinite(v) && v >= 0.0);
    require(car.wheelbase >= 0.1 && car.max_steer_deg > 0.0 && car.max_steer_deg <= 80.0);
    require(car.brake_decel_min <= car.brake_decel_max && car.skid_exit_deg <= car.skid_angle_deg);
    require(car.torque_balance >= 0.0 && car.torque_balance <= 1.0);
    require(car.brake_balance >= 0.0 && car.brake_balance <= 1.0);

    const CarParams again = karvona::host::parse_car(karvona::host::car_to_json(car), "again.car");
    require(karvona::host::car_to_json(again) == karvona::host::car_to_json(car));
    return 0;
}

// quillet's six exports. The controller object lives from Init to Cleanup,
// held by one module-level ControllerObject; unloading the library runs
// Cleanup too, which closes the trace. No exception leaves an export.
#include "quillet_controller.h"
#include "karvona/platform/controller_object.h"

namespace {

karvona::platform::ControllerObject<quillet::QuilletController> controller;

constexpr float kTorqueBalance = 1.0f / 6.0f;
constexpr float kBrakeBalance = 2.0f / 3.0f;

}  // namespace

KARVONA_C_BEGIN

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "Dunmarrow <quillet@karvona.example>"; }

KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* params) {
    params->torqueBalance = kTorqueBalance;
    params->brakeBalance = kBrakeBalance;
    return params;
}

KARVONA_EXPORT void KARVONA_CALL Init(void) { controller.init(); }

KARVONA_EXPORT void KARVONA_CALL Reset(void) { controller.reset(); }

KARVONA_EXPORT void KARVONA_CALL Progress(float timeDelta, float timeNew, VEHICLE_CONTEXT* context, float* torque,
                                          float* steer, float* brakes) {
    // No controller (before Init, after Cleanup): nothing to drive with, outputs untouched.
    if (controller.get() == nullptr) return;
    controller.get()->step(timeDelta, timeNew, *context, *torque, *steer, *brakes);
}

KARVONA_EXPORT void KARVONA_CALL Cleanup(void) { controller.destroy(); }

KARVONA_C_END

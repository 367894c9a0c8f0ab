// quillet's six exports. The controller object lives from Init to Cleanup,
// held by one module-level ControllerObject (samples/common), to which the
// lifecycle exports forward; unloading the library runs Cleanup too, which
// closes the trace. No exception leaves an export.
#include "quillet_controller.h"
#include "karvona/samples/controller_object.h"

namespace {

karvona::samples::ControllerObject<quillet::QuilletController> controller;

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
    controller.progress(timeDelta, timeNew, context, torque, steer, brakes);
}

KARVONA_EXPORT void KARVONA_CALL Cleanup(void) { controller.destroy(); }

KARVONA_C_END

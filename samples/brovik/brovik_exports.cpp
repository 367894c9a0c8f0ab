// brovik's six exports. The controller object lives from Init to Cleanup,
// held by one module-level ControllerObject (samples/common), to which the
// lifecycle exports forward; unloading the library runs Cleanup too, so that
// the report is written and the trace closed even when the host did not
// clean up. No exception leaves an export.
#include "brovik_controller.h"
#include "karvona/samples/controller_object.h"

namespace {

karvona::samples::ControllerObject<brovik::BrovikController> controller;

// Without a controller (before Init, after Cleanup): 1/3 and 2/3.
constexpr float kFallbackTorqueBalance = 1.0f / 3.0f;
constexpr float kFallbackBrakeBalance = 2.0f / 3.0f;

}  // namespace

KARVONA_C_BEGIN

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "brovik-Tesmar Karvona controller v2"; }

KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* params) {
    if (controller.get() != nullptr) {
        params->torqueBalance = controller.get()->settings().Torque;
        params->brakeBalance = controller.get()->settings().Brakes;
    } else {
        params->torqueBalance = kFallbackTorqueBalance;
        params->brakeBalance = kFallbackBrakeBalance;
    }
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

// quillet's six exports. The controller object lives from Init to Cleanup,
// reached through one module-level pointer; unloading the library runs
// Cleanup too, which closes the trace. No exception leaves an export.
#include "quillet_controller.h"

namespace {

quillet::QuilletController* controller = nullptr;

constexpr float kTorqueBalance = 1.0f / 6.0f;
constexpr float kBrakeBalance = 2.0f / 3.0f;

void destroyController() {
    quillet::QuilletController* gone = controller;
    controller = nullptr;
    delete gone;
}

struct ModuleTeardown {
    ~ModuleTeardown() { destroyController(); }
} teardown;

}  // namespace

KARVONA_C_BEGIN

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "Dunmarrow <quillet@karvona.example>"; }

KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* params) {
    params->torqueBalance = kTorqueBalance;
    params->brakeBalance = kBrakeBalance;
    return params;
}

KARVONA_EXPORT void KARVONA_CALL Init(void) {
    try {
        if (controller == nullptr) controller = new quillet::QuilletController();  // a second Init keeps the first
        controller->reset();
    } catch (...) {  // out of memory: the library stays without a controller
    }
}

KARVONA_EXPORT void KARVONA_CALL Reset(void) {
    try {
        if (controller != nullptr) controller->reset();
    } catch (...) {
    }
}

KARVONA_EXPORT void KARVONA_CALL Progress(float timeDelta, float timeNew, VEHICLE_CONTEXT* context, float* torque,
                                          float* steer, float* brakes) {
    if (controller == nullptr) return;  // no controller: nothing to drive with, outputs untouched
    controller->step(timeDelta, timeNew, *context, *torque, *steer, *brakes);
}

KARVONA_EXPORT void KARVONA_CALL Cleanup(void) { destroyController(); }

KARVONA_C_END

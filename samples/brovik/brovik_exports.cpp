// brovik's six exports. The controller object lives from Init to Cleanup,
// reached through one module-level pointer; unloading the library runs
// Cleanup too, so that the report is written and the trace closed even when
// the host did not clean up. No exception leaves an export.
#include "brovik_controller.h"

namespace {

brovik::BrovikController* controller = nullptr;

// Without a controller (before Init, after Cleanup): 1/3 and 2/3.
constexpr float kFallbackTorqueBalance = 1.0f / 3.0f;
constexpr float kFallbackBrakeBalance = 2.0f / 3.0f;

void destroyController() {
    brovik::BrovikController* gone = controller;
    controller = nullptr;
    delete gone;
}

struct ModuleTeardown {
    ~ModuleTeardown() {
        try {
            destroyController();
        } catch (...) {
        }
    }
} teardown;

}  // namespace

KARVONA_C_BEGIN

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "brovik-Tesmar Karvona controller v2"; }

KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* params) {
    if (controller != nullptr) {
        params->torqueBalance = controller->settings().Torque;
        params->brakeBalance = controller->settings().Brakes;
    } else {
        params->torqueBalance = kFallbackTorqueBalance;
        params->brakeBalance = kFallbackBrakeBalance;
    }
    return params;
}

KARVONA_EXPORT void KARVONA_CALL Init(void) {
    try {
        if (controller == nullptr) controller = new brovik::BrovikController();  // a second Init keeps the first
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

KARVONA_EXPORT void KARVONA_CALL Cleanup(void) {
    try {
        destroyController();
    } catch (...) {
    }
}

KARVONA_C_END

// The one controller object of a plug-in that keeps its state on the heap:
// created by Init (a second Init keeps it and only resets it), reset by
// Reset, destroyed by Cleanup, and destroyed again harmlessly when the
// library is unloaded, so that a host that never cleaned up still gets the
// object's files written and closed. No exception leaves these calls: a
// failed construction leaves the library without a controller.
//
// The controller's lifecycle exports forward here, one line each:
//   KARVONA_EXPORT void KARVONA_CALL Init(void) { controller.init(); }
//   KARVONA_EXPORT void KARVONA_CALL Progress(...) { controller.progress(...); }
#pragma once

#include "karvona/records.h"

namespace karvona::samples {

template <typename Controller>
class ControllerObject {
public:
    ControllerObject() = default;
    ControllerObject(const ControllerObject&) = delete;
    ControllerObject& operator=(const ControllerObject&) = delete;
    // Module teardown at unload.
    ~ControllerObject() { destroy(); }

    // The controller, or nullptr before Init and after Cleanup.
    Controller* get() const { return object_; }

    void init() noexcept {
        try {
            if (object_ == nullptr) object_ = new Controller();
            object_->reset();
        } catch (...) {
        }
    }

    void reset() noexcept {
        try {
            if (object_ != nullptr) object_->reset();
        } catch (...) {
        }
    }

    // One step of the controller. Without one (before Init, after Cleanup)
    // there is nothing to drive with: the outputs stay as presented.
    void progress(float timeDelta, float timeNew, VEHICLE_CONTEXT* context, float* torque, float* steer,
                  float* brakes) {
        if (object_ == nullptr) return;
        object_->step(timeDelta, timeNew, *context, *torque, *steer, *brakes);
    }

    void destroy() noexcept {
        Controller* gone = object_;
        object_ = nullptr;
        try {
            delete gone;
        } catch (...) {
        }
    }

private:
    Controller* object_ = nullptr;
};

}  // namespace karvona::samples

// The one controller object of a plug-in that keeps its state on the heap:
// created by Init (a second Init keeps it and only resets it), reset by
// Reset, destroyed by Cleanup, and destroyed again harmlessly when the
// library is unloaded, so that a host that never cleaned up still gets the
// object's files written and closed. No exception leaves these calls: a
// failed construction leaves the library without a controller.
#pragma once

namespace karvona::platform {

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

}  // namespace karvona::platform

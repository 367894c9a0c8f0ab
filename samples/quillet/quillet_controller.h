// quillet: the basic controller. It looks only at the current waypoint:
// steering in fixed bands of bearing error, torque from the distance and the
// bearing, a hard brake when it arrives fast and aligned, and one trace row
// per step in KarvTraces.txt beside the library.
#pragma once

#include <memory>
#include <string>

#include "karvona/controller.h"
#include "karvona/samples/line_buffer.h"
#include "karvona/platform/text_file.h"

namespace quillet {

class QuilletController {
public:
    static constexpr std::size_t kLineBufferSize = 1024;

    QuilletController();
    QuilletController(const QuilletController&) = delete;
    QuilletController& operator=(const QuilletController&) = delete;

    void reset();
    void step(float timeDelta, float timeNew, const VEHICLE_CONTEXT& car, float& torque, float& steer, float& brakes);

private:
    karvona::samples::LineBuffer line{kLineBufferSize};
    std::unique_ptr<karvona::platform::TextFile> trace;  // open trace, or none
    std::string tracePath;                               // empty: no trace at all
    float PrevX = 0, PrevY = 0;                          // (0, 0): none yet
};

}  // namespace quillet

// Reads what the recording test plug-in printed: one call per line.
#pragma once

#include <string>
#include <vector>

#include "karvona/records.h"

namespace karvona::test {

struct RecordedProgress {
    int count;
    float dt, t, x, y, heading;
    int n, blocked, reserved[3];
    float torque_in, steer_in, brakes_in;
    WAYPOINT window[KARVONA_MIN_READABLE_WAYPOINTS];
    float torque_out, steer_out, brakes_out;
};

struct RecordedCall {
    std::string name;           // GetDescription, GetTuningParameters, Init, Reset, Progress, Cleanup
    RecordedProgress progress;  // for Progress lines
};

std::vector<RecordedCall> parse_recorder_log(const std::string& text);
std::vector<RecordedProgress> progress_calls(const std::vector<RecordedCall>& calls);

}  // namespace karvona::test

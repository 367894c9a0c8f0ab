#include "ferrow_logs.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ferrow::logs {
namespace {

// Environment variables that switch the logs on, each naming its file.
constexpr const char* kDrivingLogVariable = "FERROW_DRIVING_LOG";
constexpr const char* kSegmentLogVariable = "FERROW_SEGMENT_LOG";

// Open streams, or null while a log is off. Constant-initialised, so they are
// null before the load-time opener below runs.
std::FILE* drivingLog = nullptr;
std::FILE* segmentLog = nullptr;

std::FILE* open_named_by(const char* variable) {
    const char* file = std::getenv(variable);
    if (file == nullptr || *file == '\0') return nullptr;
    return std::fopen(file, "a");  // an unopenable file leaves the log off
}

void close_stream(std::FILE*& stream) {
    if (stream == nullptr) return;
    std::fclose(stream);
    stream = nullptr;
}

// Opens the logs while the library is being loaded, before the host can call
// Init, and closes whatever Cleanup did not when the library is unloaded.
struct OpenAtLoad {
    OpenAtLoad() {
        drivingLog = open_named_by(kDrivingLogVariable);
        segmentLog = open_named_by(kSegmentLogVariable);
    }
    ~OpenAtLoad() { close(); }
    OpenAtLoad(const OpenAtLoad&) = delete;
    OpenAtLoad& operator=(const OpenAtLoad&) = delete;
};
const OpenAtLoad openAtLoad;

// Current local date and time in asctime form, newline included.
const char* local_date_time() {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    return local != nullptr ? std::asctime(local) : "\n";
}

}  // namespace

void write_headers() {
    if (drivingLog != nullptr) {
        std::fprintf(drivingLog, "-------------------------------%s", local_date_time());
        std::fputs("Px\tPy\tWP azimuth\tSpeed\tTorque\tSteer\tDist\tdBreak\n", drivingLog);
        std::fflush(drivingLog);
    }
    if (segmentLog != nullptr) {
        std::fputs("Time\tPx\tPy\tspeed\tmaxSpeed\tvir+1\tarc\tparcours\n", segmentLog);
        std::fflush(segmentLog);
    }
}

void driving_waypoint_change() {
    if (drivingLog != nullptr) std::fputs("\n", drivingLog);
}

void driving_drift(float drift) {
    if (drivingLog != nullptr) std::fprintf(drivingLog, "*****%f \n", drift);
}

void segment_row(int stepCount, float px, float py, float speed, float maxSpeed, float turnAngle, float arc,
                 float parcours, float waypointGap) {
    if (segmentLog == nullptr) return;
    std::fprintf(segmentLog, "%7d\t%11f\t%11f\t%11f\t%11f\t%11f\t%11f\t%11f\t%11f\n", stepCount, px, py, speed,
                 maxSpeed, turnAngle, arc, parcours, waypointGap);
}

void driving_row(float px, float py, float relBearing, float speed, float torque, float steer, float waypointDistance,
                 float dBreak, float brakes) {
    if (drivingLog == nullptr) return;
    std::fprintf(drivingLog, "%11f\t%11f\t%11f\t%11f\t%11f\t%11f\t%11f\t%11f\t%11f\n", px, py, relBearing, speed,
                 torque, steer, waypointDistance, dBreak, brakes);
}

void flush() {
    if (drivingLog != nullptr) std::fflush(drivingLog);
    if (segmentLog != nullptr) std::fflush(segmentLog);
}

void close() {
    close_stream(drivingLog);
    close_stream(segmentLog);
}

}  // namespace ferrow::logs

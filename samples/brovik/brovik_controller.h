// brovik: the tunable controller. Every threshold of its driving law and the
// amount of logging come from per-user settings read once, when the
// controller is created; the controller object lives from Init to Cleanup.
#pragma once

#include <memory>
#include <string>

#include "karvona/controller.h"
#include "karvona/samples/line_buffer.h"
#include "karvona/platform/text_file.h"

namespace brovik {

// The settings, one field per stored value, in the order they are read.
struct Settings {
    int LogLevel = 0;    // > 0: waypoint report; > 1: trace file as well
    std::string Report;  // report path (read only with LogLevel > 0)
    std::string Traces;  // trace path (read only with LogLevel > 1)
    float Torque = 0;    // the tuning pair while a controller exists
    float Brakes = 0;

    // Volant: steering bands and anticipation.
    int AzDivide = 0;
    int AzDistAnt = 0;
    int AzAntDiv = 0;
    int HuSpdMax = 0;
    int AzStep1 = 0;
    int AzS1Sp = 0;
    float AzS1MoLw = 0;  // stored integer x 0.01
    float AzS1MoHg = 0;
    int AzStep2 = 0;
    int AzS2Sp = 0;
    float AzS2MoLw = 0;
    float AzS2MoHg = 0;

    // Slow: danger mode.
    int AzMax = 0;
    double DgAzMax = 0;
    double DgLnMin = 0;
    double DgLnMax = 0;
    double DgSpMin = 0;
    double DgSpMax = 0;
    int LnDangerMax = 0;

    // Reads every value from the settings store with the write-back rules and
    // stores what was written back.
    void load();
};

// One waypoint of the statistics table (the report's rows).
struct WaypointStat {
    int number = -1;  // -1: free
    float duration = 0;
    double azBegin = 0, azEnd = 0, azNext = 0;
    double speedBegin = 0, speedEnd = 0, speedMin = 0, speedMax = 0;
    double azMin = 0, azMax = 0;
    double len = 0;
    int danger = 0;
    double spdMax = 0;
};

// What one step computes afresh; the statistics and the trace record it.
struct StepValues {
    double Speed = 0;
    double WpHead = 0, WpAz = 0, WpDist = 0;
    double NtX = 0, NtY = 0, NtHead = 0, WpAzNext = 0;
    int BrakeIndex = 0;
    const char* Hint = "";
};

class BrovikController {
public:
    static constexpr int kSpeedTableSize = 25;
    static constexpr int kStatCount = 100;
    static constexpr std::size_t kLineBufferSize = 1024;

    BrovikController();   // construction: settings, file names
    ~BrovikController();  // destruction: report, files closed
    BrovikController(const BrovikController&) = delete;
    BrovikController& operator=(const BrovikController&) = delete;

    void reset();
    void step(float timeDelta, float timeNew, const VEHICLE_CONTEXT& car, float& torque, float& steer, float& brakes);

    const Settings& settings() const { return config; }

private:
    // Driving decision (brovik_step.cpp).
    void resetDrivingState();
    void enterWaypoint(const WAYPOINT& wp, const WAYPOINT* nt);

    // Statistics, trace and report (brovik_log.cpp).
    void clearStatistics();
    void updateStatistics(float timeNew, const WAYPOINT& wp, const StepValues& now);
    void writeTraceRow(float timeNew, const VEHICLE_CONTEXT& car, float torque, float steer, float brakes,
                       const StepValues& now);
    void openTrace();
    void writeReport();

    Settings config;

    // Driving state.
    float PrevX = 0, PrevY = 0;  // (0, 0): none yet
    float TgtX = 0, TgtY = 0;    // (0, 0): none yet
    double AzWpNxt = 0;
    double LenWpNxt = 0;
    double LenWpPrev = 0;
    int AzDanger = 0;
    int LnDanger = 0;
    int Danger = 0;
    double SpdMax = 100;
    double SpeedTable[kSpeedTableSize] = {};
    bool InDanger = false;

    // Log state.
    std::string reportFile;
    std::string traceFile;
    std::unique_ptr<karvona::platform::TextFile> trace;  // open trace, or none
    std::unique_ptr<karvona::samples::LineBuffer> line;  // only with LogLevel > 0
    int StatIndex = -2;
    float StatWpX = 0, StatWpY = 0;
    float StatWpStart = 0;
    WaypointStat stats[kStatCount];
};

}  // namespace brovik

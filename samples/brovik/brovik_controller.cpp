// brovik's lifecycle: construction in Init, reset at every race, destruction
// in Cleanup (and at unloading).
#include "brovik_controller.h"

#include "karvona/platform/module_path.h"

namespace brovik {

BrovikController::BrovikController() {
    // Driving state and statistics start in their reset state; the file
    // names start empty and no trace is open.
    resetDrivingState();
    clearStatistics();

    // The settings, read once and written back (defaults included).
    config.load();
    reportFile = config.Report;
    traceFile = config.Traces;

    // The module directory: the library's own path cut after its last separator.
    const std::string moduleDirectory = karvona::platform::directory_of(karvona::platform::module_path());

    // With logging on: the line buffer, and default file names beside the library.
    if (config.LogLevel > 0) {
        line = std::make_unique<karvona::samples::LineBuffer>(kLineBufferSize);
        if (!moduleDirectory.empty()) {
            if (reportFile.empty()) reportFile = moduleDirectory + "KarvWp.txt";
            if (config.LogLevel > 1 && traceFile.empty()) traceFile = moduleDirectory + "KarvTraces.txt";
        }
    }
}

void BrovikController::reset() {
    resetDrivingState();
    if (config.LogLevel > 1) {
        trace.reset();  // closes the previous race's trace
        if (!traceFile.empty()) openTrace();
    }
    if (config.LogLevel > 0) {
        if (StatIndex >= 0) writeReport();  // the race that just ended
        clearStatistics();
    }
}

BrovikController::~BrovikController() {
    if (config.LogLevel > 0 && StatIndex >= 0) writeReport();
    line.reset();
    trace.reset();
}

}  // namespace brovik

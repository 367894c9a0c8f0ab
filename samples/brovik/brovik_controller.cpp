// brovik's lifecycle: construction in Init, reset at every race, destruction
// in Cleanup (and at unloading).
#include "brovik_controller.h"

#include "karvona/platform/module_path.h"

namespace brovik {

BrovikController::BrovikController() {
    // 1. Empty file names, no trace file (the members start so).
    // 2.-3. Driving state and statistics in their reset state.
    resetDrivingState();
    clearStatistics();

    // 4.-5. The settings, with their write-back.
    settings_.load();
    reportFile_ = settings_.Report;
    traceFile_ = settings_.Traces;

    // 6. The module directory: the library's own path cut after its last separator.
    const std::string moduleDirectory = karvona::platform::directory_of(karvona::platform::module_path());

    // 7. The line buffer, and the default file names beside the library.
    if (settings_.LogLevel > 0) {
        line_ = std::make_unique<karvona::samples::LineBuffer>(kLineBufferSize);
        if (!moduleDirectory.empty()) {
            if (reportFile_.empty()) reportFile_ = moduleDirectory + "KarvWp.txt";
            if (settings_.LogLevel > 1 && traceFile_.empty()) traceFile_ = moduleDirectory + "KarvTraces.txt";
        }
    }
}

void BrovikController::reset() {
    resetDrivingState();
    if (settings_.LogLevel > 1) {
        trace_.reset();  // closes the previous race's trace
        if (!traceFile_.empty()) openTrace();
    }
    if (settings_.LogLevel > 0) {
        if (StatIndex >= 0) writeReport();  // the race that just ended
        clearStatistics();
    }
}

BrovikController::~BrovikController() {
    if (settings_.LogLevel > 0 && StatIndex >= 0) writeReport();
    line_.reset();
    trace_.reset();
}

}  // namespace brovik

// The pictures, for a build without cairo: the races run, the picture cannot be
// drawn, and the caller hears why.
#include <stdexcept>

#include "karvona/host/plot.h"
#include "karvona/host/robustness.h"

namespace karvona::host {

void plot_races(const std::vector<RaceResult>&, const std::string& file, const PlotOptions&) {
    throw std::runtime_error(file + ": this karvona-race was built without plotting (cairo was not found)");
}

void plot_track(const Track&, const std::string& file, const PlotOptions&) {
    throw std::runtime_error(file + ": this karvona-race was built without plotting (cairo was not found)");
}

void plot_robustness(const RobustnessReport&, const std::string& file) {
    throw std::runtime_error(file + ": this karvona-race was built without plotting (cairo was not found)");
}

}  // namespace karvona::host

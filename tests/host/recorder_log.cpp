/*
 * Turns the text printed by the recording plug-in into a list of calls, in the order they were
 * made. Each line is split at white space: the first word names the call, and for Progress the
 * rest is read by position, so the reads must follow the order of the plug-in's printf. Values on
 * other lines are ignored. A line that ends too early, an empty one included, throws.
 */
#include "recorder_log.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace karvona::test {

namespace {
// Tokens are read as text: "nan" and "-inf" go through strtof, which reads them.
class Fields {
public:
    explicit Fields(const std::string& line) : in_(line), line_(line) {}
    std::string word() {
        std::string w;
        if (!(in_ >> w)) throw std::runtime_error("short recorder line: " + line_);
        return w;
    }
    // The plug-in prints nine significant digits, which are enough to bring a float back exactly.
    float real() { return std::strtof(word().c_str(), nullptr); }
    int whole() { return std::atoi(word().c_str()); }

private:
    std::istringstream in_;
    std::string line_;
};
}  // namespace

std::vector<RecordedCall> parse_recorder_log(const std::string& text) {
    std::vector<RecordedCall> calls;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        Fields in(line);
        // Zeroes the progress part, which stays that way for calls other than Progress.
        RecordedCall call{};
        call.name = in.word();
        if (call.name == "Progress") {
            RecordedProgress& p = call.progress;
            p.count = in.whole();
            p.dt = in.real();
            p.t = in.real();
            p.x = in.real();
            p.y = in.real();
            p.heading = in.real();
            p.n = in.whole();
            p.blocked = in.whole();
            for (int& r : p.reserved) r = in.whole();
            p.torque_in = in.real();
            p.steer_in = in.real();
            p.brakes_in = in.real();
            for (WAYPOINT& w : p.window) {
                w.x = in.real();
                w.y = in.real();
            }
            // The arrow parts inputs from outputs. Finding it here also shows that the number of
            // window waypoints read matches the number printed.
            if (in.word() != "->") throw std::runtime_error("unreadable recorder line: " + line);
            p.torque_out = in.real();
            p.steer_out = in.real();
            p.brakes_out = in.real();
        }
        calls.push_back(call);
    }
    return calls;
}

std::vector<RecordedProgress> progress_calls(const std::vector<RecordedCall>& calls) {
    std::vector<RecordedProgress> list;
    for (const RecordedCall& c : calls)
        if (c.name == "Progress") list.push_back(c.progress);
    return list;
}

}  // namespace karvona::test

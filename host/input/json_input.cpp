#include "json_input.h"

#include <set>
#include <stdexcept>
#include <vector>

namespace karvona::host::detail {

namespace {

using nlohmann::json;

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string without_exception_id(const std::string& message) {
    if (!message.empty() && message[0] == '[') {
        const auto end = message.find("] ");
        if (end != std::string::npos) return message.substr(end + 2);
    }
    return message;
}

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// "line L, column C" of the first whole number token equal to `token`
// (nlohmann names the number that overflows but not where it is).
std::string place_of_number(const std::string& text, const std::string& token) {
    if (token.empty()) return {};
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) {
        const std::size_t end = at + token.size();
        if ((at > 0 && number_char(text[at - 1])) || (end < text.size() && number_char(text[end]))) continue;
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < at; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return " at line " + std::to_string(line) + ", column " + std::to_string(column);
    }
    return {};
}

// Where the parser is, as a path ("waypoints[2].x"), and the keys seen in
// each open object.
class Tracker {
public:
    explicit Tracker(const std::string& source) : source_(source) {}

    bool event(int depth, json::parse_event_t kind, const json& parsed) {
        switch (kind) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                if (depth >= kMaxJsonDepth)
                    throw std::runtime_error(source_ + ": " + where() + (where().empty() ? "" : ": ") +
                                             "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
                frames_.push_back({kind == json::parse_event_t::array_start, 0, {}, {}});
                break;
            case json::parse_event_t::key: {
                Frame& frame = frames_.back();
                frame.key = parsed.get<std::string>();
                if (!frame.keys.insert(frame.key).second) {
                    frames_.back().key.clear();  // the place is the object holding the key
                    const std::string place = where();
                    throw std::runtime_error(source_ + ": " + place + (place.empty() ? "" : ": ") + "duplicate key \"" +
                                             parsed.get<std::string>() + "\"");
                }
                break;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                frames_.pop_back();
                next_element();
                break;
            case json::parse_event_t::value:
                next_element();
                break;
        }
        return true;
    }

private:
    struct Frame {
        bool array;
        std::size_t index;  // array: the element being parsed
        std::string key;    // object: the key of the value being parsed
        std::set<std::string> keys;
    };

    void next_element() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    }

    std::string where() const {
        std::string path;
        for (const Frame& frame : frames_) {
            if (frame.array) {
                path += "[" + std::to_string(frame.index) + "]";
            } else if (!frame.key.empty()) {
                if (!path.empty()) path += ".";
                path += frame.key;
            }
        }
        return path;
    }

    const std::string& source_;
    std::vector<Frame> frames_;
};

}  // namespace

json parse_json_input(const std::string& text, const std::string& source) {
    Tracker tracker(source);
    try {
        return json::parse(text, [&](int depth, json::parse_event_t kind, json& parsed) {
            return tracker.event(depth, kind, parsed);
        });
    } catch (const json::parse_error& e) {
        throw std::runtime_error(source + ": not valid JSON: " + without_exception_id(e.what()));
    } catch (const json::out_of_range& e) {
        // 406: "number overflow parsing '1e400'"
        std::string message = without_exception_id(e.what());
        std::string token;
        if (const auto open = message.find('\''); open != std::string::npos) {
            const auto close = message.find('\'', open + 1);
            if (close != std::string::npos) token = message.substr(open + 1, close - open - 1);
        }
        if (e.id == 406)
            message = "the number " + token + place_of_number(text, token) + " is beyond the range of a double";
        throw std::runtime_error(source + ": not valid JSON: " + message);
    } catch (const json::exception& e) {
        throw std::runtime_error(source + ": not valid JSON: " + without_exception_id(e.what()));
    }
}

}  // namespace karvona::host::detail

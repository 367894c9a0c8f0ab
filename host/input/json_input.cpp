/*
 * Parses JSON with checks the library does not make, a depth limit and a ban on duplicate keys,
 * and turns its errors into messages that name the source. Tracker follows the parser's events and
 * knows the path of the current value. The whole-text parser feeds it from a callback, while the
 * stream parser feeds it from StreamBuilder, which also builds the document, hands out the
 * elements of one array one at a time and drops skipped keys. StreamBuilder asks the tracker where
 * a value belongs before reporting that value, because the report moves the tracker on.
 */
#include "json_input.h"

#include <set>
#include <stdexcept>
#include <vector>

namespace karvona::host::detail {

namespace {

using nlohmann::json;

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string without_exception_id(const std::string& message) {
    // "[json.exception.parse_error.101] parse error" becomes "parse error"; text without such a
    // prefix is returned as it is.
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
        // A match inside a longer number is passed over: "1e400" is not taken from "11e400" or
        // "1e4000".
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
    // Empty rather than an error, so the caller's sentence still reads well without a place.
    return {};
}

// Where the parser is, as a path ("waypoints[2].x"), and the keys seen in
// each open object.
class Tracker {
public:
    // Keeps only a reference, so `source` must outlive the tracker.
    explicit Tracker(const std::string& source) : source_(source) {}

    bool event(int depth, json::parse_event_t kind, const json& parsed) {
        switch (kind) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // `depth` counts the containers already open, so exactly kMaxJsonDepth nested
                // levels are allowed and the next one is refused. Throwing here stops the parse
                // before it goes deeper.
                if (depth >= kMaxJsonDepth)
                    throw std::runtime_error(source_ + ": " + where() + (where().empty() ? "" : ": ") +
                                             "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
                frames_.push_back({kind == json::parse_event_t::array_start, 0, {}, {}});
                break;
            case json::parse_event_t::key: {
                Frame& frame = frames_.back();
                frame.key = parsed.get<std::string>();
                // Left alone, the library would let the last of two equal keys win. For
                // {"waypoints":[{"x":1,"x":2}]} the message says: waypoints[0]: duplicate key "x".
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
                // A finished container is itself a value of its parent, so after its frame is gone
                // the parent's index moves on.
                frames_.pop_back();
                next_element();
                break;
            case json::parse_event_t::value:
                next_element();
                break;
        }
        return true;
    }

    // Open arrays and objects; the key (object) or element index (array) at level `level`.
    std::size_t depth() const { return frames_.size(); }
    // These three need `level` below depth(); level 0 is the outermost container.
    const std::string& key_at(std::size_t level) const { return frames_[level].key; }
    bool array_at(std::size_t level) const { return frames_[level].array; }
    std::size_t index_at(std::size_t level) const { return frames_[level].index; }

private:
    struct Frame {
        bool array;
        std::size_t index;  // array: the element being parsed
        std::string key;    // object: the key of the value being parsed
        // Kept per object, so the same key may appear in sibling or nested objects.
        std::set<std::string> keys;
    };

    void next_element() {
        // A value at the root has no frame around it, and in an object the next key event sets the
        // place instead.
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

// nlohmann's SAX events, checked by a Tracker, building the document but
// for what is streamed (one element at a time) or skipped.
class StreamBuilder {
public:
    // All four arguments are held by reference and must live until the parse is over.
    StreamBuilder(const std::string& source, const std::string& streamed, const JsonElement& element,
                  const std::set<std::string>& skipped)
        : source_(source), streamed_(streamed), element_(element), skipped_(skipped), tracker_(source) {}

    // Moves the document out, so it is meant to be called once, after the parse.
    json take() { return std::move(root_); }

    bool null() { return value(json(nullptr)); }
    bool boolean(bool v) { return value(json(v)); }
    bool number_integer(json::number_integer_t v) { return value(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return value(json(v)); }
    bool number_float(json::number_float_t v, const std::string& /*text*/) { return value(json(v)); }
    bool string(std::string& v) { return value(json(std::move(v))); }
    bool binary(json::binary_t& v) { return value(json(std::move(v))); }
    bool start_object(std::size_t /*size*/) { return open(json::object(), json::parse_event_t::object_start); }
    bool start_array(std::size_t /*size*/) { return open(json::array(), json::parse_event_t::array_start); }
    bool key(std::string& k) { return tracker_.event(depth(), json::parse_event_t::key, json(k)); }
    bool end_object() { return close(json::parse_event_t::object_end); }
    bool end_array() { return close(json::parse_event_t::array_end); }
    // Throws instead of returning false, so parse_json_stream need not look at the result of
    // sax_parse.
    bool parse_error(std::size_t position, const std::string& /*token*/, const nlohmann::detail::exception& e) {
        std::string message = without_exception_id(e.what());
        if (e.id == 406) {  // "number overflow parsing '1e400'"
            // With no quote both searches give npos, and with one quote they give the same
            // position; either way the token stays empty.
            const auto open = message.find('\''), close = message.rfind('\'');
            const std::string token = open < close ? message.substr(open + 1, close - open - 1) : std::string();
            message =
                "the number " + token + " at byte " + std::to_string(position) + " is beyond the range of a double";
        }
        throw std::runtime_error(source_ + ": not valid JSON: " + message);
    }

private:
    int depth() const { return static_cast<int>(tracker_.depth()); }

    // The next value is an element of the streamed array (the open
    // containers are the root object and that array).
    bool at_element() const {
        // With "races" streamed, this holds in {"races":[ right before an element. Inside an
        // element the depth is 3 or more, so its own values are built normally.
        return tracker_.depth() == 2 && !tracker_.array_at(0) && tracker_.key_at(0) == streamed_ &&
               tracker_.array_at(1);
    }

    // Where the next value goes: the root, the element being streamed, its
    // place in the container being built, or nowhere (null: not kept).
    json* place(json&& v) {
        if (tracker_.depth() == 0) {
            root_ = std::move(v);
            return &root_;
        }
        // Tested before the parent, so elements are delivered even when the streamed key is also
        // skipped. The array itself stays empty in the document.
        if (at_element()) {
            streamed_value_ = std::move(v);
            return &streamed_value_;
        }
        json* parent = nodes_.back();
        // Everything inside a container that is not kept is dropped too, at whatever depth.
        if (parent == nullptr) return nullptr;
        const std::size_t level = tracker_.depth() - 1;
        if (tracker_.array_at(level)) {
            // push_back may move earlier elements, but those are closed by now, and nothing is
            // added to a parent while one of its children is open, so the pointers in nodes_ stay
            // valid.
            parent->push_back(std::move(v));
            return &parent->back();
        }
        // Skipping applies to keys of the root object only; a nested key of the same name is kept.
        if (level == 0 && skipped_.count(tracker_.key_at(0)) > 0) return nullptr;
        json& slot = (*parent)[tracker_.key_at(level)];
        slot = std::move(v);
        return &slot;
    }

    bool value(json&& v) {
        const bool element = at_element();
        // Read before the event below, which moves the index on to the next element.
        const std::size_t index = element ? tracker_.index_at(1) : 0;
        const json* placed = place(std::move(v));
        if (element && element_) element_(index, *placed);
        return tracker_.event(depth(), json::parse_event_t::value, placed != nullptr ? *placed : kNothing);
    }

    bool open(json&& v, json::parse_event_t event) {
        // Placed before the event, while the tracker still describes the parent. Afterwards the
        // tracker's frames and nodes_ grow together, one entry each per open container.
        json* placed = place(std::move(v));
        tracker_.event(depth(), event, kNothing);  // checks the depth, opens the frame
        nodes_.push_back(placed);
        return true;
    }

    bool close(json::parse_event_t event) {
        // Only the element's outermost container sits in streamed_value_; containers nested in it
        // have other addresses and do not trigger the callback.
        const bool element = nodes_.back() == &streamed_value_;
        const std::size_t index = element ? tracker_.index_at(1) : 0;
        nodes_.pop_back();
        tracker_.event(depth() - 1, event, kNothing);
        if (element) {
            if (element_) element_(index, streamed_value_);
            // Drops the element right after the callback, so one element at a time is held in
            // memory.
            streamed_value_ = json();
        }
        return true;
    }

    inline static const json kNothing{};

    const std::string& source_;
    const std::string& streamed_;
    const JsonElement& element_;
    const std::set<std::string>& skipped_;
    Tracker tracker_;
    json root_, streamed_value_;
    std::vector<json*> nodes_;  // per open container: where it is built, null when it is not kept
};

}  // namespace

json parse_json_input(const std::string& text, const std::string& source) {
    Tracker tracker(source);
    try {
        // The callback returns true for every event, so nothing is filtered out. Exceptions from
        // the tracker are not the library's and pass the handlers below unchanged.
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
        // Only the overflow is reworded, as the library's text lacks the place; the full text is
        // at hand here to search for it.
        if (e.id == 406)
            message = "the number " + token + place_of_number(text, token) + " is beyond the range of a double";
        throw std::runtime_error(source + ": not valid JSON: " + message);
    } catch (const json::exception& e) {
        throw std::runtime_error(source + ": not valid JSON: " + without_exception_id(e.what()));
    }
}

json parse_json_stream(std::istream& in, const std::string& source, const std::string& streamed,
                       const JsonElement& element, const std::set<std::string>& skipped) {
    // Elements reach the callback while the parse is still running, so some may already have been
    // delivered when a later error throws.
    StreamBuilder builder(source, streamed, element, skipped);
    (void)json::sax_parse(in, &builder);
    return builder.take();
}

}  // namespace karvona::host::detail

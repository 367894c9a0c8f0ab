#include "ini_document.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace karvona::platform::detail {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// inih's settings for this library's copy of it: no continuation lines (each
// value is on one line, so each value belongs to one line), and a line buffer
// that may grow to the longest line a settings file can hold. A line longer
// than inih's limit would be cut and its rest read as the next line, so
// lines and their numbers would no longer be the file's.
void configure_inih() {
    ini_allow_multiline = false;
    ini_use_stack = false;
    ini_allow_realloc = true;
    ini_initial_alloc = 256;
    ini_max_line = static_cast<int>(kMaxSettingsBytes) + 3;  // a line, "\r\n" and NUL
}

// Hands inih one line at a time (in pieces when its buffer is smaller) and
// tells which line inih is working on.
struct LineFeed {
    const std::vector<std::string>* lines;
    std::size_t next = 0;     // line the next piece comes from
    std::size_t offset = 0;   // position in that line, its "\n" counted
    std::size_t current = 0;  // line of the latest piece
};

char* feed_line(char* buffer, int size, void* stream) {
    auto& feed = *static_cast<LineFeed*>(stream);
    if (feed.next >= feed.lines->size() || size < 2) return nullptr;
    const std::string& line = (*feed.lines)[feed.next];
    const std::size_t total = line.size() + 1;  // with its "\n"
    std::size_t piece = std::min(total - feed.offset, static_cast<std::size_t>(size - 1));
    for (std::size_t i = 0; i < piece; ++i) {
        const std::size_t at = feed.offset + i;
        buffer[i] = at < line.size() ? line[at] : '\n';
    }
    buffer[piece] = '\0';
    feed.current = feed.next;
    feed.offset += piece;
    if (feed.offset == total) {
        ++feed.next;
        feed.offset = 0;
    }
    return buffer;
}

struct Entry {
    std::size_t line;
    std::string section, key, value;
};

struct Collector {
    LineFeed* feed;
    std::vector<Entry> entries;
};

int collect(void* user, const char* section, const char* name, const char* value) {
    auto& collector = *static_cast<Collector*>(user);
    collector.entries.push_back({collector.feed->current, section, name, value != nullptr ? value : ""});
    return 1;
}

// A section header as inih reads it: "[name]" after blanks, the name taken as it is.
bool header_name(const std::string& content, bool first_line, std::string& name) {
    std::size_t at = 0;
    if (first_line && content.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;  // UTF-8 byte order mark
    while (at < content.size() && is_space(content[at])) ++at;
    if (at >= content.size() || content[at] != '[') return false;
    const std::size_t close = content.find(']', at + 1);
    if (close == std::string::npos) return false;
    name = content.substr(at + 1, close - at - 1);
    return true;
}

}  // namespace

bool IniDocument::parse(const std::string& text, int& error_line) {
    lines_.clear();
    line_end_ = "\n";
    error_line = 0;
    if (text.find('\0') != std::string::npos) {
        const auto nul = static_cast<std::string::difference_type>(text.find('\0'));
        error_line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + nul, '\n'));
        return false;
    }

    std::vector<Line> lines;
    std::vector<std::string> contents;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t newline = text.find('\n', start);
        Line line;
        if (newline == std::string::npos) {
            line.content = text.substr(start);
            start = text.size();
        } else {
            line.content = text.substr(start, newline - start);
            line.end = "\n";
            if (!line.content.empty() && line.content.back() == '\r') {
                line.content.pop_back();
                line.end = "\r\n";
            }
            start = newline + 1;
        }
        contents.push_back(line.content);
        lines.push_back(std::move(line));
    }
    if (!lines.empty() && !lines.front().end.empty()) line_end_ = lines.front().end;

    configure_inih();
    LineFeed feed{&contents};
    Collector collector{&feed, {}};
    const int result = ini_parse_stream(feed_line, &feed, collect, &collector);
    if (result != 0) {
        error_line = result > 0 ? result : 1;
        return false;
    }

    std::string section;
    std::size_t next_entry = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Line& line = lines[i];
        std::string name;
        if (next_entry < collector.entries.size() && collector.entries[next_entry].line == i) {
            Entry& entry = collector.entries[next_entry++];
            // inih cuts long section names; anything else means the two readings
            // disagree, and neither is trusted.
            const bool cut_by_inih =
                entry.section.size() < section.size() && section.compare(0, entry.section.size(), entry.section) == 0;
            if (entry.section != section && !cut_by_inih) {
                error_line = static_cast<int>(i) + 1;
                return false;
            }
            line.kind = Kind::Entry;
            line.section = section;
            line.key = std::move(entry.key);
            line.value = std::move(entry.value);
        } else if (header_name(line.content, i == 0, name)) {
            line.kind = Kind::Header;
            line.section = section = name;
        }
    }
    if (next_entry != collector.entries.size()) {  // two values on one line cannot be told apart
        error_line = static_cast<int>(collector.entries[next_entry].line) + 1;
        return false;
    }
    lines_ = std::move(lines);
    return true;
}

int IniDocument::last_entry(std::string_view section, std::string_view key) const {
    for (std::size_t i = lines_.size(); i-- > 0;) {
        const Line& line = lines_[i];
        if (line.kind == Kind::Entry && same_name(line.section, section) && same_name(line.key, key))
            return static_cast<int>(i);
    }
    return -1;
}

const std::string* IniDocument::find(std::string_view section, std::string_view key) const {
    const int at = last_entry(section, key);
    return at < 0 ? nullptr : &lines_[static_cast<std::size_t>(at)].value;
}

bool IniDocument::set(std::string_view section, std::string_view key, const std::string& value) {
    const int at = last_entry(section, key);
    if (at >= 0) {
        Line& line = lines_[static_cast<std::size_t>(at)];
        if (line.value == value) return false;
        // key, separator and the blanks after it stay; so do the blanks and
        // the comment after the old value.
        const std::string& content = line.content;
        std::size_t begin = content.find_first_of("=:") + 1;
        while (begin < content.size() && is_space(content[begin])) ++begin;
        std::size_t end = content.size();
        for (std::size_t i = begin + 1; i < content.size(); ++i) {
            if (content[i] == ';' && is_space(content[i - 1])) {
                end = i;
                break;
            }
        }
        while (end > begin && is_space(content[end - 1])) --end;
        const bool has_comment = end < content.size() && content.find(';', end) != std::string::npos;
        line.content = content.substr(0, begin) + value + (has_comment ? content.substr(end) : std::string());
        line.value = value;
        return true;
    }

    Line entry;
    entry.kind = Kind::Entry;
    entry.section = std::string(section);
    entry.key = std::string(key);
    entry.value = value;
    entry.content = std::string(key) + "=" + value;
    entry.end = line_end_;

    // After the last line that belongs to the section: its last value, or its header.
    for (std::size_t i = lines_.size(); i-- > 0;) {
        if (lines_[i].kind != Kind::Other && same_name(lines_[i].section, section)) {
            if (lines_[i].end.empty()) lines_[i].end = line_end_;
            lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(entry));
            return true;
        }
    }
    if (!lines_.empty()) {
        if (lines_.back().end.empty()) lines_.back().end = line_end_;
        const std::string& last = lines_.back().content;
        if (!std::all_of(last.begin(), last.end(), is_space))
            lines_.push_back({"", line_end_, Kind::Other, {}, {}, {}});
    }
    Line header;
    header.kind = Kind::Header;
    header.section = std::string(section);
    header.content = "[" + header.section + "]";
    header.end = line_end_;
    lines_.push_back(std::move(header));
    lines_.push_back(std::move(entry));
    return true;
}

bool IniDocument::remove(std::string_view section, std::string_view key) {
    const auto removed = std::remove_if(lines_.begin(), lines_.end(), [&](const Line& line) {
        return line.kind == Kind::Entry && same_name(line.section, section) && same_name(line.key, key);
    });
    if (removed == lines_.end()) return false;
    lines_.erase(removed, lines_.end());
    return true;
}

std::string IniDocument::text() const {
    std::string text;
    for (const Line& line : lines_) {
        text += line.content;
        text += line.end;
    }
    return text;
}

}  // namespace karvona::platform::detail

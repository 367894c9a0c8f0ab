// The text of an INI file, kept line by line so that an update touches only
// the lines of the values it changes. inih does the parsing; this class
// remembers on which line each section header and each value stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace karvona::platform::detail {

// Largest settings file read; every line of such a file is read whole.
constexpr std::size_t kMaxSettingsBytes = std::size_t{16} << 20;  // 16 MiB

class IniDocument {
public:
    // Takes `text` as the document. False, with the 1-based number of the
    // first offending line, when inih finds an error (or the text holds a NUL
    // byte, which no text file of settings does); the document is then empty.
    bool parse(const std::string& text, int& error_line);

    // The value of `key` in `section` as inih reads it (the last one when the
    // key is repeated), or null. Names compare without regard to ASCII case,
    // as the registry's do.
    const std::string* find(std::string_view section, std::string_view key) const;

    // Gives `key` the value `value`: its last line is rewritten in place
    // (spacing and an inline comment kept), or a "key=value" line is added at
    // the end of the section, or the section is added at the end of the file.
    // False when the value already was `value`.
    bool set(std::string_view section, std::string_view key, const std::string& value);

    // Removes every line of `key` in `section`. False when there was none.
    bool remove(std::string_view section, std::string_view key);

    std::string text() const;

private:
    enum class Kind { Other, Header, Entry };
    struct Line {
        std::string content;  // without the line end
        std::string end;      // "\n", "\r\n", or "" for a last line without one
        Kind kind = Kind::Other;
        std::string section;  // Header: its name; Entry: the section it is in
        std::string key;      // Entry: the name as inih reads it
        std::string value;    // Entry: the value as inih reads it
    };

    int last_entry(std::string_view section, std::string_view key) const;

    std::vector<Line> lines_;
    std::string line_end_ = "\n";  // what new lines end with: the file's own style
};

}  // namespace karvona::platform::detail

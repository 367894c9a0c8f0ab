// Text for tables and messages, whatever bytes a name holds: a display name
// comes from a plug-in and a label from a file name, so either may be any
// bytes at all.
#pragma once

#include <string>
#include <string_view>

namespace karvona::host {

// `bytes` as valid UTF-8 for a terminal: each byte that is not part of a
// well-formed UTF-8 sequence becomes U+FFFD, and control characters (C0,
// DEL, C1) become '?'.
std::string display_text(std::string_view bytes);

// The first at most `max_bytes` bytes of valid UTF-8 `text`, never cutting a
// character in two.
std::string utf8_prefix(const std::string& text, std::size_t max_bytes);

// `text` as character data or an attribute value of an HTML or SVG file:
// & < > " ' as entities, and control characters other than tab and line
// feed (which XML 1.0 does not allow) as '?'.
std::string markup_escape(std::string_view text);

// `text` as one word of a POSIX shell's command line: as it is when it needs
// no quoting, else in single quotes.
std::string shell_word(const std::string& text);

}  // namespace karvona::host

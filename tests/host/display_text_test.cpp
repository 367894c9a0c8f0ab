// display_text: any bytes become valid UTF-8 without control characters.
#include <gtest/gtest.h>

#include <string>

#include "karvona/host/display_text.h"

namespace karvona::test {
namespace {

using host::display_text;

// Each byte that cannot belong to a character gives its own U+FFFD, so the three bytes of the
// surrogate give three, while a whole control character gives one '?', even when it takes two
// bytes like C2 9B.
TEST(DisplayText, InvalidBytesBecomeReplacementCharactersAndControlsQuestionMarks) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string bytes, shown;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: \xE9
    // followed by c would read as one escape.
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\x81", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\x81"},  // é € 🏁
        {"\xFF\xFE", r + r},
        {"r\xE9"
         "corder",
         "r" + r + "corder"},                 // Latin-1
        {"\xC3", r},                          // cut short
        {"\xC0\xAF", r + r},                  // overlong '/'
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
        {"\x1B[31mred\x7F", "?[31mred?"},
        {std::string("a\0b", 3), "a?b"},
        {"\xC2\x9B"
         "1m",
         "?1m"},  // C1 control
    };
    for (const Case& c : cases) EXPECT_EQ(display_text(c.bytes), c.shown) << c.bytes;
}

// The limit counts bytes: 3 would keep only half of é, so the result falls back to two.
TEST(DisplayText, PrefixNeverCutsACharacter) {
    EXPECT_EQ(host::utf8_prefix("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(host::utf8_prefix("ab\xC3\xA9", 4), "ab\xC3\xA9");
    EXPECT_EQ(host::utf8_prefix("abc", 10), "abc");
}

}  // namespace
}  // namespace karvona::test

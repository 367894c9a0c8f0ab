// Names become path components only through path_component: one harmless
// component, the same for the same name, different for different names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "karvona/host/path_component.h"

namespace karvona::test {
namespace {

using host::path_component;

TEST(PathComponent, PlainNamesStayAsTheyAre) {
    for (const char* name : {"default", "oval", "technical", "classic-a", "classic-b", "drassel_mini", "ferrow-2",
                             "ferrow", "v1.2", "A_b-C"})
        EXPECT_EQ(path_component(name), name);
}

TEST(PathComponent, EscapesWhatCouldLeaveTheFolder) {
    struct Case {
        std::string name, component;
    };
    // A dot is escaped only at the start or end of the name: in ../../etc the later dots do no
    // harm once each slash is %2F. A device name that Windows reserves, with or without an
    // extension, has its first letter escaped; console merely begins like one. The empty name
    // gives a lone %, which no other name can give, since an escaped % is followed by 25.
    const Case cases[] = {
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"../../etc", "%2E.%2F..%2Fetc"},
        {"/abs/path", "%2Fabs%2Fpath"},
        {"a\\b", "a%5Cb"},
        {".hidden", "%2Ehidden"},
        {"trailing.", "trailing%2E"},
        {"100%", "100%25"},
        {"two words", "two%20words"},
        {std::string("nul\0byte", 8), "nul%00byte"},
        {"tab\there\n", "tab%09here%0A"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"\xff\xfe", "%FF%FE"},
        {"CON", "%43ON"},
        {"nul.txt", "%6Eul.txt"},
        {"com7", "%63om7"},
        {"console", "console"},
        {"com0", "com0"},
        {"", "%"},
    };
    for (const Case& c : cases) EXPECT_EQ(path_component(c.name), c.component) << c.name;
}

TEST(PathComponent, LongNamesAreBoundedAndStillDistinct) {
    const std::string a(1000, 'a');
    std::string b = a;
    b.back() = 'b';
    // Each slash grows to three characters, so the limit has to hold for the escaped length, 1200
    // here before shortening.
    const std::string slashes(400, '/');
    for (const std::string& name : {a, b, slashes, std::string(300, '.')}) {
        const std::string c = path_component(name);
        EXPECT_LE(c.size(), host::kMaxPathComponent) << name;
        EXPECT_EQ(c.find('/'), std::string::npos);
        EXPECT_NE(c.back(), '.');
        EXPECT_EQ(c, path_component(name));  // deterministic
    }
    // The two names differ only in their last byte, so the hash must take in the whole name, not
    // just the part kept.
    EXPECT_NE(path_component(a), path_component(b));
    // Exactly at the limit the name is kept whole; one more byte gets the hash.
    EXPECT_EQ(path_component(std::string(host::kMaxPathComponent, 'x')), std::string(host::kMaxPathComponent, 'x'));
    EXPECT_NE(path_component(std::string(host::kMaxPathComponent + 1, 'x')).find('~'), std::string::npos);
    // An escape is never cut in two.
    const std::string c = path_component(std::string(200, ' '));
    // Each space becomes the three characters %20, so the part before '~' must have a length
    // divisible by 3.
    EXPECT_EQ(c.substr(0, c.find('~')).size() % 3, 0u) << c;
}

TEST(PathComponent, DistinctNamesGiveDistinctComponents) {
    std::set<std::string> names, components;
    const std::string pieces[] = {"", ".", "..", "/", "%", "%2F", "a", "A", "~", " ", "\xff", std::string(1, '\0')};
    for (const std::string& x : pieces)
        for (const std::string& y : pieces)
            for (const std::string& z : pieces) names.insert(x + y + z);
    for (const std::string& name : names) components.insert(path_component(name));
    // The set has already merged equal names, such as "." + "." and "..", so the counts match only
    // if no two names share a component; a literal %2F, for one, must differ from an escaped
    // slash.
    EXPECT_EQ(components.size(), names.size());
}

}  // namespace
}  // namespace karvona::test

#include "karvona/host/path_component.h"

#include <array>
#include <cstdint>

namespace karvona::host {

namespace {

bool plain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (upper(text[i]) != word[i]) return false;
    return true;
}

// CON, PRN, AUX, NUL, COM1..9, LPT1..9, alone or before an extension.
bool windows_device_name(std::string_view name) {
    const std::string_view base = name.substr(0, name.find('.'));
    static constexpr std::array<std::string_view, 4> kWords{"CON", "PRN", "AUX", "NUL"};
    for (std::string_view word : kWords)
        if (equals_upper(base, word)) return true;
    if (base.size() == 4 && base[3] >= '1' && base[3] <= '9')
        return equals_upper(base.substr(0, 3), "COM") || equals_upper(base.substr(0, 3), "LPT");
    return false;
}

// FNV-1a, 64 bits: the same on every platform and in every run.
std::uint64_t name_hash(std::string_view name) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

const char kHex[] = "0123456789ABCDEF";

void escape(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
}

}  // namespace

std::string path_component(std::string_view name) {
    if (name.empty()) return "%";
    std::string out;
    out.reserve(name.size());
    const bool device = windows_device_name(name);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool edge_dot = c == '.' && (i == 0 || i + 1 == name.size());
        if (plain(c) && !edge_dot && !(device && i == 0)) out += static_cast<char>(c);
        else escape(out, c);
    }
    if (out.size() <= kMaxPathComponent) return out;

    // Too long: keep a prefix (never cutting an escape in two) and the hash.
    // Room for '~', 16 hex digits and a last '.' escaped.
    std::size_t keep = kMaxPathComponent - 17 - 2;
    if (out[keep - 1] == '%') keep -= 1;
    else if (out[keep - 2] == '%') keep -= 2;
    out.resize(keep);
    // A prefix that ends in '.' would be trimmed by Windows: escape it.
    if (!out.empty() && out.back() == '.') {
        out.pop_back();
        escape(out, '.');
    }
    out += '~';
    const std::uint64_t h = name_hash(name);
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 0xf];
    return out;
}

}  // namespace karvona::host

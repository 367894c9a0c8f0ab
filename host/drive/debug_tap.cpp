#include "debug_tap.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "karvona/host/telemetry_format.h"

namespace karvona::host::detail {

namespace {

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
constexpr std::size_t kRawSize = KARVONA_DEBUG_MAX_NAME + 2;

bool name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// Whether `name` is one of the telemetry file's own columns.
bool standard_column(const char* name) {
    const char* header = telemetry_header();
    const std::size_t n = std::strlen(name);
    for (const char* at = header; *at != '\0';) {
        const std::size_t len = std::strcspn(at, ",\n");
        if (len == n && std::memcmp(at, name, n) == 0) return true;
        at += len;
        if (*at != '\0') ++at;
    }
    return false;
}

// Gives column `index` of `columns` a name of its own: "<kind><n>" when
// empty, "<name>_<n>" when an earlier column (or, for values, a standard
// telemetry column) has it already.
void make_unique(char (*columns)[32], int index, const char* kind, bool values) {
    char* name = columns[index];
    bool taken = values && standard_column(name);
    for (int i = 0; i < index && !taken; ++i) taken = std::strcmp(columns[i], name) == 0;
    if (name[0] == '\0') {
        (void)std::snprintf(name, 32, "%s%d", kind, index + 1);
    } else if (taken) {
        char suffix[8];
        const int n = std::snprintf(suffix, sizeof suffix, "_%d", index + 1);
        const std::size_t keep = std::min(std::strlen(name), static_cast<std::size_t>(KARVONA_DEBUG_MAX_NAME - n));
        std::memcpy(name + keep, suffix, static_cast<std::size_t>(n) + 1);
    }
}

// Whether the controller's name is the one kept raw at the first call (a
// null name counts as "").
bool same_raw(const char* raw, const char* name) {
    return name != nullptr ? std::strncmp(raw, name, kRawSize - 1) == 0 : raw[0] == '\0';
}

void keep_raw(char* raw, const char* name) {
    if (name == nullptr) return;
    std::strncpy(raw, name, kRawSize - 1);
    raw[kRawSize - 1] = '\0';
}

// The column of the controller's entry `index` (a value or a mark) named
// `name`: its own when the name is at the address it had at the step before,
// or reads as it did at the first call; else the column of that name; -1
// for none.
int column_of(int index, const char* name, int count, const char (*raw)[kRawSize], const char** seen,
              const char (*names)[32]) {
    if (index < count && name != nullptr && name == seen[index]) return index;
    if (index < count && same_raw(raw[index], name)) {
        seen[index] = name;
        return index;
    }
    if (index < count) seen[index] = nullptr;
    char clean[32];
    clean_debug_name(name, clean);
    for (int i = 0; i < count; ++i)
        if (std::strcmp(names[i], clean) == 0) return i;
    return -1;
}

}  // namespace

void clean_debug_name(const char* name, char (&out)[32]) {
    std::size_t n = 0;
    if (name != nullptr)
        for (; name[n] != '\0' && n < KARVONA_DEBUG_MAX_NAME; ++n) {
            const auto c = static_cast<unsigned char>(name[n]);
            out[n] = name_byte(c) ? static_cast<char>(c) : '_';
        }
    out[n] = '\0';
}

void DebugTap::name_columns(const KARVONA_DEBUG_CHANNEL& channel) {
    const int values = channel.values != nullptr ? std::min(std::max(channel.valueCount, 0), DebugRow::kValues) : 0;
    const int marks = channel.marks != nullptr ? std::min(std::max(channel.markCount, 0), DebugRow::kMarks) : 0;
    for (int i = 0; i < values; ++i) {
        clean_debug_name(channel.values[i].name, names_.values[i]);
        make_unique(names_.values, i, "value", true);
        keep_raw(raw_values_[i], channel.values[i].name);
    }
    for (int i = 0; i < marks; ++i) {
        clean_debug_name(channel.marks[i].name, names_.marks[i]);
        make_unique(names_.marks, i, "mark", false);
        keep_raw(raw_marks_[i], channel.marks[i].name);
        if (channel.marks[i].isLine) names_.mark_lines |= 1u << i;
    }
    names_.value_count = values;
    names_.mark_count = marks;
}

int DebugTap::value_column(int index, const char* name) {
    return column_of(index, name, names_.value_count, raw_values_, seen_values_, names_.values);
}

int DebugTap::mark_column(int index, const char* name) {
    return column_of(index, name, names_.mark_count, raw_marks_, seen_marks_, names_.marks);
}

void DebugTap::take(DebugRow& row) {
    const KARVONA_DEBUG_CHANNEL* channel = channel_();
    const bool valid = channel != nullptr && channel->version == KARVONA_DEBUG_VERSION;
    if (!named_) {
        if (valid) name_columns(*channel);
        named_ = true;
    }
    // Only the columns in use: the rest of the row is never read.
    for (int i = 0; i < names_.value_count; ++i) row.values[i] = kNone;
    for (int i = 0; i < names_.mark_count; ++i) row.marks[i][0] = kNone;
    if (!valid) return;
    const int values = channel->values != nullptr ? std::max(channel->valueCount, 0) : 0;
    const int marks = channel->marks != nullptr ? std::max(channel->markCount, 0) : 0;
    const int read_values = std::min(values, DebugRow::kValues);
    const int read_marks = std::min(marks, DebugRow::kMarks);
    names_.dropped += (values - read_values) + (marks - read_marks);
    for (int i = 0; i < read_values; ++i) {
        const KARVONA_DEBUG_VALUE& v = channel->values[i];
        const int column = value_column(i, v.name);
        if (column < 0) {
            ++names_.dropped;
            continue;
        }
        float value = v.value;
        if (!std::isfinite(value)) {
            ++names_.non_finite;
            value = 0.0f;
        }
        row.values[column] = value;
    }
    for (int i = 0; i < read_marks; ++i) {
        const KARVONA_DEBUG_MARK& m = channel->marks[i];
        const int column = mark_column(i, m.name);
        if (column < 0) {
            ++names_.dropped;
            continue;
        }
        const bool line = (names_.mark_lines >> column) & 1u;
        const float x2 = line ? m.x2 : m.x, y2 = line ? m.y2 : m.y;
        if (!std::isfinite(m.x) || !std::isfinite(m.y) || !std::isfinite(x2) || !std::isfinite(y2)) {
            ++names_.non_finite;
            continue;
        }
        float* out = row.marks[column];
        out[0] = m.x;
        out[1] = m.y;
        out[2] = x2;
        out[3] = y2;
    }
}

}  // namespace karvona::host::detail

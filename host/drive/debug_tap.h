// The child's side of a controller's debug channel (karvona/debug.h): after
// each Progress call it takes what the channel holds, bounded and cleaned,
// into the step's DebugRow. The columns (names) are fixed at the first call
// and kept in the shared record, where the host reads them.
#pragma once

#include <cstdint>

#include "drive_record.h"
#include "karvona/debug.h"

namespace karvona::host::detail {

class DebugTap {
public:
    DebugTap(KarvonaGetDebugChannelFn channel, DriveRecord::Debug& names) : channel_(channel), names_(names) {
        names_.exported = channel_ != nullptr ? 1 : 0;
    }

    bool exported() const { return channel_ != nullptr; }

    // Calls GetDebugChannel and fills `row` (the first call also fixes the
    // columns). The caller marks the call for the watchdog around it.
    void take(DebugRow& row);

private:
    void name_columns(const KARVONA_DEBUG_CHANNEL& channel);
    int value_column(int index, const char* name);
    int mark_column(int index, const char* name);

    KarvonaGetDebugChannelFn channel_;
    DriveRecord::Debug& names_;
    bool named_ = false;
    // The names as the controller gave them at the first call (cut), to
    // recognise them cheaply at the later ones: a name at the same address
    // as at the step before is taken to be the same.
    char raw_values_[DebugRow::kValues][KARVONA_DEBUG_MAX_NAME + 2] = {};
    char raw_marks_[DebugRow::kMarks][KARVONA_DEBUG_MAX_NAME + 2] = {};
    const char* seen_values_[DebugRow::kValues] = {};
    const char* seen_marks_[DebugRow::kMarks] = {};
};

// A name as the host keeps it: at most KARVONA_DEBUG_MAX_NAME bytes of
// letters, digits and "_.-", any other byte as '_'; "" stays "".
void clean_debug_name(const char* name, char (&out)[32]);

}  // namespace karvona::host::detail

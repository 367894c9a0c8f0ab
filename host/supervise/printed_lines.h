// A car's printed lines, each with the Progress call it was printed in, read
// back from its stdout.log and the marks its drive left of where the log
// stood after each call that printed.
#pragma once

#include <filesystem>

#include "drive/drive_record.h"
#include "karvona/host/race.h"

namespace karvona::host::detail {

// Fills r.printed and r.printed_cut from `log` (at most kMaxPrintedText of
// it). A byte belongs to the first call after which the log had grown past
// it; a line to the call its first byte belongs to. Bytes past the last mark
// (printed after the marks ran out, or around the standard library's
// buffer) are not placed: the lines end there, cut.
void read_printed(const std::filesystem::path& log, const PrintedUpTo* marks, long count, CarResult& r);

}  // namespace karvona::host::detail

// Reading an input file (a track file, a car file, a part of a run) that a
// user names: only a regular file, only up to a size limit unless it is read
// piece by piece, and never waiting on a FIFO or a device.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

namespace karvona::host::detail {

// Largest input file read, in bytes.
constexpr std::size_t kMaxInputFileBytes = std::size_t{64} << 20;  // 64 MiB

// The whole text of `path`. Throws std::runtime_error naming the file:
// "<path>: is a FIFO, not a <kind> file", "... is a folder, not ...", a
// device, a socket, a file larger than kMaxInputFileBytes, or one that cannot
// be opened ("cannot open <kind> file: <reason>").
std::string read_input_file(const std::string& path, const char* kind);

// The same file checked the same way, of any size, opened to be read piece
// by piece (a part of a sharded run). A failed read throws std::runtime_error
// "<path>: cannot read <kind> file: <reason>".
std::unique_ptr<std::istream> open_input_stream(const std::string& path, const char* kind);

}  // namespace karvona::host::detail

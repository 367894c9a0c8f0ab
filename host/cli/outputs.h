// Checks of the output paths, made before the first race starts, so that a
// folder or file that cannot be written is a file error of the command
// (exit status 1, nothing raced) and not a plug-in's.
#pragma once

#include <string>

namespace karvona::host::cli {

// An output that could not be written after the races: said at once on
// standard error ("karvona-race: ..."), the other outputs still written,
// and the command's status 1 at the end.
void output_failed(const std::string& message);
bool any_output_failed();

// Creates the folder if need be and checks that a file can be made in it.
// Throws UsageError naming the folder, the option and the reason.
void check_output_folder(const std::string& folder, const std::string& option);

// Takes the run's lock on `folder` (held until the command ends): two runs sharing one --logs folder would write over
// each other's cars. Throws UsageError when another run holds it.
void lock_output_folder(const std::string& folder, const std::string& option);

// Checks that `file` can be written: not a folder, in a folder that exists
// and takes new files. Throws UsageError.
void check_output_file(const std::string& file, const std::string& option);

}  // namespace karvona::host::cli

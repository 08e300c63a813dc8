#ifndef PARSUM_COMMON_FILES_H_
#define PARSUM_COMMON_FILES_H_

// Writing the files a tool leaves behind (CSV directories, plot inputs,
// pages): what is checked before minutes of measuring, and what is checked
// once a file is written. Every option and subcommand that writes a file
// goes through these, so that one rule holds for every output path: an
// existing directory is used, a missing last directory is made, and
// nothing else is (no tree of missing parents, nothing at the root), each
// refusal in the same words. Every function returns false with one line
// in `error`.

#include <filesystem>
#include <fstream>
#include <string>

namespace parsum {

// Checks that files can be made in `dir`, making it first when it is
// missing and its parent is a directory other than the root, so that an
// unusable path fails before the work, not after. The refusals: "D is not
// a directory", "cannot create D: P does not exist (only the last
// directory of a path is made)", "cannot create D: no directory is made at
// the root, /", "cannot create D: P is not a directory", "cannot write in
// D: reason"; D and P absolute.
[[nodiscard]] bool prepare_directory(const std::filesystem::path& dir,
                                     std::string& error);

// The same for a file to be written at `path`: no directory there, its
// directory prepared as above, and the file itself writable
// (check_writable).
[[nodiscard]] bool prepare_output_file(const std::string& path,
                                       std::string& error);

// Opens `path` for appending and closes it again, removing it when it did
// not exist: a directory can be writable by its mode and still refuse
// files (/proc). The error names errno's reason when there is one.
[[nodiscard]] bool check_writable(const std::string& path, std::string& error);

// Closes `out`, written to `path`, and says "cannot write PATH" when any
// write or the close failed: a full disk shows only here.
[[nodiscard]] bool close_written(std::ofstream& out, const std::string& path,
                   std::string& error);

}  // namespace parsum

#endif  // PARSUM_COMMON_FILES_H_

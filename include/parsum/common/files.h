#ifndef PARSUM_COMMON_FILES_H_
#define PARSUM_COMMON_FILES_H_

// Writing the files a tool leaves behind (CSV directories, plot inputs):
// what is checked before minutes of measuring, and what is checked once a
// file is written. Every function returns false with one line in `error`.

#include <filesystem>
#include <fstream>
#include <string>

namespace parsum {

// Creates `dir` and its parents if needed and checks that files can be
// made in it, so that an unusable path fails before the work, not after.
bool prepare_directory(const std::filesystem::path& dir, std::string& error);

// Opens `path` for appending and closes it again, removing it when it did
// not exist: a directory can be writable by its mode and still refuse
// files (/proc). The error names errno's reason when there is one.
bool check_writable(const std::string& path, std::string& error);

// Closes `out`, written to `path`, and says "cannot write PATH" when any
// write or the close failed: a full disk shows only here.
bool close_written(std::ofstream& out, const std::string& path,
                   std::string& error);

}  // namespace parsum

#endif  // PARSUM_COMMON_FILES_H_

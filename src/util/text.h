#ifndef PARSUM_UTIL_TEXT_H_
#define PARSUM_UTIL_TEXT_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parsum {

// `text` without the blanks (space, tab, newline, carriage return) at its
// ends: sysfs files and list items are read with their trailing newline.
std::string_view trimmed(std::string_view text);

// The pieces of `text` between the `by`s, empty ones included: "a,,b" is
// three pieces, "" is one.
std::vector<std::string_view> split(std::string_view text, char by);

// The whole file, or an empty string when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace parsum

#endif  // PARSUM_UTIL_TEXT_H_

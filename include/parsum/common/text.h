#ifndef PARSUM_COMMON_TEXT_H_
#define PARSUM_COMMON_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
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

// Outside text fit for one line of a message or a table: control
// characters (a newline in an argument, a NUL in a file) as '?', at most
// `longest` bytes and "..." when cut.
std::string printable(std::string_view text, std::size_t longest);

// `text` as a JSON string literal: quotes, backslashes and every control
// character escaped, so any byte sequence from the machine (a CPU model,
// an environment variable) yields valid JSON.
std::string json_string(std::string_view text);

// JSON has no inf or nan: a time too short to measure gives null.
std::string json_number(double value);

// `value` with `digits` decimals.
std::string fixed(double value, int digits);

// Seconds in the unit that keeps three significant digits readable:
// "1.234 s", "12.50 ms", "3.20 us"; "-" when not finite.
std::string time_text(double seconds);

// "4 KiB", "1 GiB", "1000 B": a byte count in binary units, for a
// reader (the exports give bytes). How every table, warning, finding and
// plot names a size: an array of 2^16 32-bit integers is "256 KiB".
std::string byte_text(std::uint64_t bytes);

// "1 thread", "4 threads".
std::string threads_text(std::uint32_t threads);

// How compare and its notes name a cell: "4 threads", and ", 256 KiB"
// after it when the files hold several sizes.
std::string cell_label(std::uint32_t threads, std::uint64_t elements,
                       bool with_size);

// Ascending whole numbers with every run of three or more consecutive ones
// written as a range: {0,1,2,3,8,9} is "0-3,8,9" with separator ",". With
// "," it is also a Linux CPU list, which the kernel and taskset read back.
template <class Number>
std::string ranges_text(std::span<const Number> values,
                        std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < values.size();) {
    std::size_t last = i;
    while (last + 1 < values.size() && values[last + 1] == values[last] + 1) {
      ++last;
    }
    if (i > 0) text += separator;
    text += std::to_string(values[i]);
    if (last >= i + 2) {
      text += '-';
      text += std::to_string(values[last]);
      i = last + 1;
    } else {
      ++i;
    }
  }
  return text;
}

}  // namespace parsum

#endif  // PARSUM_COMMON_TEXT_H_

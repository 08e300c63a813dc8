/*
 * Finds the width to lay text out in: a positive whole number in COLUMNS first, then the
 * terminal's own answer, then a fixed default.
 */
#include "parsum/machine/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "parsum/common/text_table.h"

namespace parsum {

std::size_t terminal_columns(int fd) {
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    const std::string_view text(columns);
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error == std::errc() && end == text.data() + text.size() && n > 0) {
      return n;
    }
  }
  winsize size{};
  if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kDefaultColumns;
}

// Zero when `fd` is not a terminal, even if COLUMNS is set.
std::size_t wrap_columns(int fd) {
  return isatty(fd) == 1 ? terminal_columns(fd) : 0;
}

}  // namespace parsum

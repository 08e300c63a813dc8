#include "parsum/machine/terminal.h"

#include <sys/ioctl.h>

namespace parsum {

std::optional<int> terminal_columns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return std::nullopt;
  }
  return static_cast<int>(size.ws_col);
}

}  // namespace parsum

#ifndef PARSUM_MACHINE_TERMINAL_H_
#define PARSUM_MACHINE_TERMINAL_H_

#include <optional>

namespace parsum {

// The width in columns of the terminal that file descriptor `fd` writes to,
// as the terminal reports it now; nothing when `fd` is not a terminal (a
// pipe, a file) or the terminal reports no width. Callers pick their own
// default: what fits a line depends on what they write.
[[nodiscard]] std::optional<int> terminal_columns(int fd);

}  // namespace parsum

#endif  // PARSUM_MACHINE_TERMINAL_H_

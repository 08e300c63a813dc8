#ifndef PARSUM_MACHINE_TERMINAL_H_
#define PARSUM_MACHINE_TERMINAL_H_

#include <cstddef>

namespace parsum {

// The columns a table written to the file descriptor `fd` may take:
// COLUMNS when it holds a positive number (the user's word wins, and a
// test can set it), else the terminal's width when `fd` is one, else 80
// (a pipe or a file, read later in whatever window).
[[nodiscard]] std::size_t terminal_columns(int fd);

// The width at which lines written to `fd` should wrap: its terminal's
// (COLUMNS honoured) where `fd` is a terminal; 0, one line each, for a pipe
// or a file, which a script reads line by line.
[[nodiscard]] std::size_t wrap_columns(int fd);

}  // namespace parsum

#endif  // PARSUM_MACHINE_TERMINAL_H_

#ifndef PARSUM_COMMON_DIAGNOSTICS_H_
#define PARSUM_COMMON_DIAGNOSTICS_H_

// How a tool speaks on stderr beside its results. A warning says the
// numbers may not be trusted as they stand; a note says what is absent or
// was chosen. The lines are made by pure functions where the knowledge is
// (machine: the build and environment; the options: the arguments; the
// analysis: the results) and written only through these, so that every
// tool marks them alike: one line each where stderr is a pipe or a file
// (a log a script greps), wrapped at the terminal's width where a program
// has said stderr is one (set_diagnostics_width), its later lines indented.

#include <cstddef>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace parsum {

// The width at which the lines below wrap; 0, the default, writes each on
// one line. A program sets it once, from its stderr, before it speaks.
void set_diagnostics_width(std::size_t columns);
std::size_t diagnostics_width();

// While it lives, every line written to `stream` is wrapped at `columns`
// (0: left alone), its later lines indented: the errors and lines a program
// writes without the functions below fit a terminal too. A line that begins
// with a carriage return (a progress line, redrawn in place) passes as it
// is, written at each flush. Restores the stream's buffer when it ends.
class wrapped_lines {
 public:
  wrapped_lines(std::ostream& stream, std::size_t columns);
  ~wrapped_lines();
  wrapped_lines(const wrapped_lines&) = delete;
  wrapped_lines& operator=(const wrapped_lines&) = delete;

 private:
  class buffer;
  std::ostream& stream_;
  std::streambuf* original_;
  std::unique_ptr<buffer> wrapping_;
};

// "warning: LINE\n"; nothing for an empty line.
void write_warning(std::ostream& err, std::string_view line);
void write_warnings(std::ostream& err, std::span<const std::string> lines);

// "note: LINE\n"; nothing for an empty line.
void write_note(std::ostream& err, std::string_view line);

}  // namespace parsum

#endif  // PARSUM_COMMON_DIAGNOSTICS_H_

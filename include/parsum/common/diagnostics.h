#ifndef PARSUM_COMMON_DIAGNOSTICS_H_
#define PARSUM_COMMON_DIAGNOSTICS_H_

// How a tool speaks on stderr beside its results. A warning says the
// numbers may not be trusted as they stand; a note says what is absent or
// was chosen. The lines are made by pure functions where the knowledge is
// (machine: the build and environment; the options: the arguments; the
// analysis: the results) and written only through these, so that every
// tool marks them alike, one line each.

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace parsum {

// "warning: LINE\n"; nothing for an empty line.
void write_warning(std::ostream& err, std::string_view line);
void write_warnings(std::ostream& err, std::span<const std::string> lines);

// "note: LINE\n"; nothing for an empty line.
void write_note(std::ostream& err, std::string_view line);

}  // namespace parsum

#endif  // PARSUM_COMMON_DIAGNOSTICS_H_

#ifndef PARSUM_COMPARE_COMPARE_PROGRAM_H_
#define PARSUM_COMPARE_COMPARE_PROGRAM_H_

#include <ostream>
#include <span>

#include "parsum/compare/compare_options.h"
#include "parsum/compare/comparison.h"

namespace parsum {

// The whole subcommand: reads both files, compares them (what each
// kernel's design can reach from its row in `known`) and writes the
// chosen format to `out`, the plot beside it, notes and errors to `err`.
// Exit status: 0 done; 1 a pair slower beyond the threshold under
// --fail-on-regression, or a failure to write; 2 a usage error or a file
// that cannot be read (one line on err naming the file, nothing on out).
int compare_program(int argc, char* argv[], std::span<const named_kernel> known,
                    std::ostream& out, std::ostream& err);

}  // namespace parsum

#endif  // PARSUM_COMPARE_COMPARE_PROGRAM_H_

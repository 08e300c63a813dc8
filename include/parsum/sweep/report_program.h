#ifndef PARSUM_SWEEP_REPORT_PROGRAM_H_
#define PARSUM_SWEEP_REPORT_PROGRAM_H_

#include <ostream>
#include <string>
#include <vector>

#include "parsum/compare/sweep_file.h"
#include "parsum/sweep/analysis/outcome.h"

namespace parsum {

// A saved run analysed again as the live run analysed it: the file's
// rounds, settings and context, and the caches it recorded (the cost
// model's, or the context's description with one size), so that its
// findings and its page are the live run's. What the JSON does not keep is
// not there: the counters, the wrong results, the fixed-cost probe's
// points. Returns false with one line in `error` (a kernel this build does
// not know); `notes` says what differs from the live run (a regime placed
// otherwise than the file says).
bool outcome_from_file(const sweep_file& file, sweep_outcome& outcome,
                       std::vector<std::string>& notes, std::string& error);

// `parsum-sweep report SWEEP.json [-o FILE.html]`: the page of a saved run
// (stdout without -o). argv[0] is the subcommand's name. Exit status: 0
// done; 1 a failure to write; 2 a usage error or a file that cannot be
// read (one line on err).
int report_program(int argc, char* argv[], std::ostream& out,
                   std::ostream& err);

}  // namespace parsum

#endif  // PARSUM_SWEEP_REPORT_PROGRAM_H_

#ifndef PARSUM_PAGE_SHOW_PROGRAM_H_
#define PARSUM_PAGE_SHOW_PROGRAM_H_

#include <ostream>

namespace parsum {

// `parsum-sweep show SWEEP.json`: the table of a saved run (--format json
// or --json FILE), as the run printed it, fit to standard output's
// terminal. It is analysed again from the file's raw rounds, as `report`
// does for the page. argv[0] is the subcommand's name. Exit status: 0
// done; 1 a failure to write; 2 a usage error or a file that cannot be
// read (one line on err).
int show_program(int argc, char* argv[], std::ostream& out, std::ostream& err);

}  // namespace parsum

#endif  // PARSUM_PAGE_SHOW_PROGRAM_H_

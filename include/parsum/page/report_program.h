#ifndef PARSUM_PAGE_REPORT_PROGRAM_H_
#define PARSUM_PAGE_REPORT_PROGRAM_H_

#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "parsum/common/option_table.h"
#include "parsum/sweep_file/saved_sweep.h"

namespace parsum {

// What the page of a saved run needs beyond what load_saved_sweep puts
// back for the plots: the context and the settings the file states (the
// machine's description, the precision target its points were judged
// against), with each point's convergence and the warnings judged again
// against that target, so that its findings are the live run's.
void restore_page_settings(saved_sweep& saved);

// A subcommand that reads one saved sweep (`show`, `report`): scans its
// options `rows` (whose --help sets `help`), writes `usage` and the rows'
// listing for --help, and loads and restores the one file it names into
// `saved`. Nothing when the subcommand may go on; else its exit status,
// with the one line that says why on `err` after `program`'s prefix.
[[nodiscard]] std::optional<int> read_saved_operand(
    int argc, char* argv[], const std::vector<command_option>& rows,
    const bool& help, std::string_view program, std::string_view usage,
    std::ostream& out, std::ostream& err, saved_sweep& saved);

// `parsum-sweep report SWEEP.json [-o FILE.html]`: the page of a saved run
// (stdout without -o), with the counters plot where the run counted.
// argv[0] is the subcommand's name. Exit status: 0 done; 1 a failure to
// write; 2 a usage error or a file that cannot be read (one line on err).
int report_program(int argc, char* argv[], std::ostream& out,
                   std::ostream& err);

}  // namespace parsum

#endif  // PARSUM_PAGE_REPORT_PROGRAM_H_

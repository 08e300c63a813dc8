/*
 * Reloads a saved sweep and prints it as a report. Options and the file operand are left to
 * read_saved_operand, which either fills the sweep or hands back an exit status that ends the
 * program at once. Warnings go to the error stream before the table goes to the output stream,
 * whose state after a flush decides between status 0 and 1.
 */
#include "parsum/page/show_program.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "parsum/common/diagnostics.h"
#include "parsum/common/option_table.h"
#include "parsum/common/text.h"
#include "parsum/machine/terminal.h"
#include "parsum/page/report_program.h"
#include "parsum/sweep_file/saved_sweep.h"
#include "parsum/sweep/output/output.h"

namespace parsum {
namespace {

constexpr const char* kProgram = "parsum-sweep show: ";

std::vector<command_option> show_option_rows(bool& help) {
  // The callback keeps a reference to `help`, so the caller's flag has to outlive the returned
  // rows.
  return {
      {.long_name = "help",
       .short_name = 'h',
       .value = option_value::none,
       .help = "show this help",
       .apply =
           [&help](std::string_view, std::string&) {
             help = true;
             return true;
           },
       .ends_parse = true},
  };
}

}  // namespace

int show_program(int argc, char* argv[], std::ostream& out, std::ostream& err) {
  bool help = false;
  const std::vector<command_option> rows = show_option_rows(help);
  saved_sweep saved;
  if (const std::optional<int> status = read_saved_operand(
          argc, argv, rows, help, kProgram,
          "usage: parsum-sweep show SWEEP.json\n"
          "Prints the table of a saved sweep (parsum-sweep --json FILE or\n"
          "--format json) as the run printed it, analysed again from its\n"
          "rounds, and its warnings on standard error.\n\n",
          out, err, saved)) {
    return *status;
  }
  // The run's doubts stand beside its table, as they did on its stderr.
  write_warnings(err, saved.outcome.warnings);
  write_table(out, saved.outcome, terminal_columns(STDOUT_FILENO));
  // Buffered text may fail only once it is written out, on a full disk for instance. Without the
  // flush before the test, a truncated table could still end in status 0.
  out.flush();
  if (!out) {
    err << kProgram << "cannot write the table to standard output\n";
    return 1;
  }
  return 0;
}

}  // namespace parsum

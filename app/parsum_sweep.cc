// parsum-sweep: times the summation kernels over a range of thread counts;
// `compare`, `plot`, `report` and `show` read saved sweeps, `ab` runs two builds in
// turn (and `ab-worker` is one of them in lock-step). See --help.

#include <unistd.h>

#include <cstddef>
#include <iostream>
#include <string_view>

#include "parsum/ab/ab_program.h"
#include "parsum/common/diagnostics.h"
#include "parsum/compare/compare_program.h"
#include "parsum/kernels/production.h"
#include "parsum/machine/terminal.h"
#include "parsum/page/report_program.h"
#include "parsum/page/show_program.h"
#include "parsum/plot/plot_command.h"
#include "parsum/sweep/lockstep_worker.h"
#include "parsum/sweep/program.h"
#include "parsum/sweep/turn_page.h"

int main(int argc, char* argv[]) {
  const std::size_t columns = parsum::wrap_columns(STDERR_FILENO);
  parsum::set_diagnostics_width(columns);
  // Every other line on stderr (errors, ab's and compare's own) fits too.
  const parsum::wrapped_lines fitted(std::cerr, columns);
  // Subcommands that read files and measure nothing, so they need neither
  // the machine nor the kernels' data.
  if (argc > 1 && std::string_view(argv[1]) == "compare") {
    return parsum::compare_program(
        argc - 1, argv + 1, parsum::kernel_catalogue(), std::cout, std::cerr);
  }
  if (argc > 1 && std::string_view(argv[1]) == "plot") {
    return parsum::plot_program(argc - 1, argv + 1, std::cout, std::cerr);
  }
  if (argc > 1 && std::string_view(argv[1]) == "report") {
    return parsum::report_program(argc - 1, argv + 1, std::cout, std::cerr);
  }
  if (argc > 1 && std::string_view(argv[1]) == "show") {
    return parsum::show_program(argc - 1, argv + 1, std::cout, std::cerr);
  }
  // Runs two other parsum-sweep programs in turn and judges their runs.
  if (argc > 1 && std::string_view(argv[1]) == "ab") {
    return parsum::ab_program(argc - 1, argv + 1, std::cout, std::cerr);
  }
  // One side of ab's lock-step, started by an ab session only.
  if (argc > 1 && std::string_view(argv[1]) == parsum::kWorkerCommand) {
    return parsum::lockstep_worker_program(argc - 1, argv + 1,
                                           parsum::kernel_catalogue(),
                                           std::cout, std::cerr);
  }
  return parsum::sweep_program(argc, argv, parsum::kernel_catalogue(), std::cout,
                               std::cerr, isatty(STDERR_FILENO) == 1);
}

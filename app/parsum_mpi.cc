// parsum-mpi: the benchmark's reduction across MPI ranks, with the four
// ways of combining partial sums set side by side. See --help and
// docs/across-machines.md.

#include <unistd.h>

#include <cstddef>
#include <iostream>

#include "parsum/common/diagnostics.h"
#include "parsum/machine/terminal.h"
#include "parsum/mpi/run.h"

int main(int argc, char* argv[]) {
  const std::size_t columns = parsum::wrap_columns(STDERR_FILENO);
  parsum::set_diagnostics_width(columns);
  const parsum::wrapped_lines fitted(std::cerr, columns);
  return parsum::mpi_program(argc, argv);
}

// parsum-sweep: times the summation kernels over a range of thread counts.
// See --help.

#include <unistd.h>

#include <iostream>

#include "parsum/kernels/production.h"
#include "parsum/sweep/program.h"

int main(int argc, char* argv[]) {
  return parsum::sweep_program(argc, argv, parsum::kernel_catalogue(), std::cout,
                               std::cerr, isatty(STDERR_FILENO) == 1);
}

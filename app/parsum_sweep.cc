// parsum-sweep: times the summation kernels over a range of thread counts.
// See --help.

#include <unistd.h>

#include <iostream>
#include <string_view>

#include "parsum/ab/ab_program.h"

#include "parsum/kernels/production.h"
#include "parsum/sweep/program.h"

int main(int argc, char* argv[]) {
  if (argc > 1 && std::string_view(argv[1]) == "ab") {
    return parsum::ab_program(argc - 1, argv + 1, std::cout, std::cerr);
  }
  return parsum::sweep_program(argc, argv, parsum::kernel_catalogue(), std::cout,
                               std::cerr, isatty(STDERR_FILENO) == 1);
}

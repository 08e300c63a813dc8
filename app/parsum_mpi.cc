// parsum-mpi: the benchmark's reduction across MPI ranks, with the four
// ways of combining partial sums set side by side. See --help and
// docs/across-machines.md.

#include "parsum/mpi/run.h"

int main(int argc, char* argv[]) { return parsum::mpi_program(argc, argv); }

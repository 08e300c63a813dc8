#ifndef PARSUM_MPI_RUN_H_
#define PARSUM_MPI_RUN_H_

namespace parsum {

// parsum-mpi's whole program, one call per rank: MPI_Init to MPI_Finalize.
// Every rank parses the same arguments, allocates and fills its own block,
// and takes part in every round; rank 0 alone writes the results to stdout.
//
// Every refusal is decided by all ranks together before anyone goes on
// (an MPI_Allreduce of who failed), so that a rank that cannot allocate
// does not leave the others waiting in a collective: the lowest failing
// rank writes one line on stderr and every rank returns 2. A result unlike
// the closed form is named on stderr by the rank that saw it, nothing is
// printed as if it held, and every rank returns 1. MPI calls return their
// errors (MPI_ERRORS_RETURN); a failed call is named on stderr and, since
// the other ranks may be inside a collective it will never join, the job
// is then ended with MPI_Abort and status 3.
int mpi_program(int argc, char** argv);

}  // namespace parsum

#endif  // PARSUM_MPI_RUN_H_

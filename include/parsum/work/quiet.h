#ifndef PARSUM_WORK_QUIET_H_
#define PARSUM_WORK_QUIET_H_

namespace parsum {

// Returns once the process's other threads have stopped using the CPU, or
// after about 200 ms at most.
//
// After an OpenMP region ends, the runtime's idle workers spin for several
// milliseconds before they block. A run started in that window shares the
// cores with them: a thread-library kernel right after an OpenMP one was
// measured about 2x slower than after a pause. Calling this between runs,
// outside the timed interval, starts every run on a quiet process.
void wait_until_quiet();

}  // namespace parsum

#endif  // PARSUM_WORK_QUIET_H_

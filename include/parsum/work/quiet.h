#ifndef PARSUM_WORK_QUIET_H_
#define PARSUM_WORK_QUIET_H_

namespace parsum {

// Returns once no other thread of the process is running or runnable, or
// after about 200 ms at most; says which. A wait that timed out left a
// thread of the process running beside what comes next (a pool that does
// not block, a stuck worker): a sample timed after it is disturbed.
//
// After an OpenMP region ends, the runtime's idle workers spin (about 9 ms
// with libgomp's defaults, measured) before they block. A run started in
// that window shares the cores with them: a thread-library kernel right
// after an OpenMP one was measured 1.2-1.5x slower (median) than after this
// wait (bench/quiet_effect.cc). Calling it between runs, outside the timed
// interval, starts every run on a quiet process.
enum class quiet_wait { quiet, timed_out, unknown /* no /proc: paused */ };
quiet_wait wait_until_quiet();

}  // namespace parsum

#endif  // PARSUM_WORK_QUIET_H_

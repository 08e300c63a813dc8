#ifndef PARSUM_MACHINE_PROCESS_THREADS_H_
#define PARSUM_MACHINE_PROCESS_THREADS_H_

#include <vector>

namespace parsum {

// The threads of this process, from /proc/self/task: a listing is a
// snapshot, so a thread may start or end right after it. Both functions
// are safe to call from any thread.

// The thread ids of this process now, in the order /proc lists them; empty
// when /proc/self/task cannot be read.
std::vector<int> process_thread_ids();

// Whether some thread of this process other than the caller is running or
// runnable (state R in /proc/self/task/<tid>/stat). The process CPU clock
// cannot answer this: the kernel folds other threads' running time into it
// only at scheduler ticks, so a pool spinning for a few milliseconds looks
// idle.
enum class other_threads { quiet, busy, unknown };
other_threads other_threads_state();

// The CPU time all threads of this process have run, in seconds, from
// each thread's /proc/self/task/<tid>/schedstat (nanoseconds, updated at
// the scheduler's ticks and switches, so a thread running now is behind by
// at most a tick); negative when no thread's can be read. Taken before and
// after a wait, it says whether the process's threads were idle.
double process_threads_cpu_seconds();

}  // namespace parsum

#endif  // PARSUM_MACHINE_PROCESS_THREADS_H_

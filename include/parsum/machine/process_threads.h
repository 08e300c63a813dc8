#ifndef PARSUM_MACHINE_PROCESS_THREADS_H_
#define PARSUM_MACHINE_PROCESS_THREADS_H_

#include <cstdint>
#include <optional>
#include <string_view>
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

// What the scheduler did to each thread of this process, for telling a
// sample the machine disturbed: the time each thread spent runnable but
// not running ("run_delay", the second field of
// /proc/self/task/<tid>/schedstat, in nanoseconds: the CPU was another
// task's), and the CPU it last ran on (field 39 of its stat). A thread
// that starts and ends between two snapshots is in neither: its waits are
// not seen.
struct thread_sched {
  int tid = 0;
  std::uint64_t wait_ns = 0;
  int cpu = -1;  // -1: unread
};
struct threads_snapshot {
  std::vector<thread_sched> threads;  // ascending by tid
  bool readable = false;              // schedstat was read for some thread
};

// The run_delay of a schedstat text ("run_ns wait_ns timeslices"); none
// when it has fewer than two numbers.
std::optional<std::uint64_t> parse_schedstat_wait(std::string_view text);
// The CPU of a /proc/<pid>/task/<tid>/stat line (field 39, counted after
// the name's closing parenthesis, as the name may hold spaces); none for a
// cut line.
std::optional<int> parse_stat_cpu(std::string_view text);

// Reads every thread's schedstat, and its stat when asked, keeping each
// file open between reads: a sample reads them before and after its
// calls, and opening two files per thread each time cost about 20 us a
// thread (300 us for 15), where rereading an open one costs 1 us
// (schedstat) to 4 us (stat), measured on the development machine. A
// thread that has ended is dropped at the read that finds it gone. Not
// copyable (it owns the files); one per runner, used by one thread.
class thread_sched_reader {
 public:
  thread_sched_reader() = default;
  thread_sched_reader(const thread_sched_reader&) = delete;
  thread_sched_reader& operator=(const thread_sched_reader&) = delete;
  ~thread_sched_reader();

  // Every thread now; unreadable where /proc/self/task is not. The
  // caller's own files are read first (`caller_first`) or last: a wait is
  // counted when the thread next runs, so one the caller spends in the
  // other reads would be taken for one in what they bracket unless its own
  // are read right next to that.
  threads_snapshot read(bool with_cpus, bool caller_first);

 private:
  struct open_thread {
    int tid = 0;
    int schedstat = -1;
    int stat = -1;  // opened on first use
  };
  // The thread's entry, opened if new; null when it cannot be opened.
  open_thread* opened(int tid);
  // Reads one thread into `snapshot`; false when it has ended.
  bool read_one(open_thread& t, bool with_cpus, threads_snapshot& snapshot);
  std::vector<open_thread> open_;  // ascending by tid
};

// Between two snapshots, over the threads in both: their waits summed, the
// longest one's, and how many ran on another CPU after than before (a
// thread whose CPU either snapshot lacks counts none). Unknown unless both
// were readable.
struct threads_change {
  double wait_seconds = 0.0;
  double longest_wait_seconds = 0.0;
  std::uint32_t migrated = 0;
  bool known = false;
};
threads_change threads_between(const threads_snapshot& before,
                               const threads_snapshot& after);

}  // namespace parsum

#endif  // PARSUM_MACHINE_PROCESS_THREADS_H_

#ifndef PARSUM_COUNTERS_COUNTING_WINDOW_H_
#define PARSUM_COUNTERS_COUNTING_WINDOW_H_

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "parsum/counters/counter_setup.h"
#include "parsum/counters/event_backend.h"

namespace parsum {

// One event's count over a window, summed over its targets. Not valid when
// some target's group never got a counter while enabled (its share is
// unknown): such a count is reported as absent, never as zero. Scaled when
// some group was multiplexed: its count is then raw x enabled / running.
struct event_count {
  double value = 0.0;
  bool valid = false;
  bool scaled = false;
};

struct window_counts {
  std::vector<event_count> events;  // in the setup's event order
  std::uint32_t targets = 0;        // threads or CPUs attached
};

// The counters around one counted sample. open() attaches the setup's
// groups to their targets (see count_scope); start() and stop() read every
// group at once and stop() returns the deltas. Made, used and destroyed by
// one thread, between kernel calls. With worker_attach::hook, open() also
// sets the worker hooks, through which each thread-library worker that was
// not attached opens, reads and closes its own counters on its own thread
// and adds its deltas under a lock; stop() clears them, after the kernel
// has joined its workers. The descriptors close with the window, so no
// counter stays on a thread during the timed rounds.
class counting_window {
 public:
  // `cpus`: the CPUs of the cell's threads, for the cpu scope.
  counting_window(const counter_setup& setup, std::span<const int> cpus,
                  event_backend& backend);
  ~counting_window();
  counting_window(const counting_window&) = delete;
  counting_window& operator=(const counting_window&) = delete;

  // False when no target could be attached.
  bool open();
  void start();
  window_counts stop();

 private:
  struct attached_group {
    std::size_t group = 0;        // index into setup.groups
    std::vector<int> fds;         // leader first
    std::vector<std::uint64_t> at_start;  // {nr, enabled, running, values}
    bool readable = true;
  };
  bool attach(int pid, int cpu, bool inherit);
  void close_all();
  bool read(attached_group& g, std::vector<std::uint64_t>& words);
  // Adds group g's counts since its start to `counts`.
  void add_delta(attached_group& g, std::vector<event_count>& counts);
  static void worker_begin(void* window);
  static void worker_end(void* window);

  const counter_setup& setup_;
  std::vector<int> cpus_;
  event_backend& backend_;
  std::vector<attached_group> attached_;
  std::uint32_t targets_ = 0;
  // The hook mode: the threads attached at open(), sorted (read by the
  // workers, written before the kernel starts them), and what the workers
  // that counted themselves added.
  bool hooked_ = false;
  std::vector<int> listed_;
  std::mutex workers_mutex_;
  std::vector<event_count> from_workers_;
  std::uint32_t worker_targets_ = 0;
};

}  // namespace parsum

#endif  // PARSUM_COUNTERS_COUNTING_WINDOW_H_

#ifndef PARSUM_WORK_WORKER_PLACEMENT_H_
#define PARSUM_WORK_WORKER_PLACEMENT_H_

#include <cstdint>
#include <span>
#include <vector>

namespace parsum {

// Where the thread-library kernels' workers run.
//
// Empty by default, as in parsum: place_worker then does nothing and a
// worker runs wherever the scheduler puts it. A sweep sets one CPU per
// worker index, so that worker w of every thread-library kernel runs on the
// CPU where thread w of the OpenMP kernels and of the read reference runs.
//
// set_worker_cpus is called between kernel calls only, like
// set_num_threads: workers read the list without a lock, and thread
// creation orders the caller's write before their reads.
void set_worker_cpus(std::vector<int> cpus);
std::span<const int> worker_cpus();

// Called first by worker w of every thread-library kernel, on the worker's
// own thread: pins it to worker_cpus()[w % size], or does nothing when the
// list is empty. A CPU the thread cannot be pinned to leaves it where it
// was: a kernel still sums correctly anywhere, and raises no error for it.
// Worker 0 of sum_cpp_bar and sum_cpp_mtx is the calling thread, which is
// therefore left on worker_cpus()[0].
void place_worker(std::uint32_t w);

// Pins the calling thread to `cpu` alone. Returns 0, or the error number
// (EINVAL also for a CPU outside 0 .. CPU_SETSIZE - 1).
int pin_calling_thread(int cpu);

// Test seam, not for production use: when set, place_worker calls it after
// placing the worker, on the worker's thread, with w and the CPU the worker
// then runs on (sched_getcpu). Set and cleared between kernel calls only,
// like the CPU list. Null by default, which costs place_worker one test.
using worker_observer = void (*)(std::uint32_t w, int cpu);
void set_worker_observer(worker_observer observer);

// Counting seam: while set, every worker of a thread-library kernel calls
// begin(context) on its own thread once it is placed, and end(context)
// when its work is done, before the kernel joins it (worker 0 of
// sum_cpp_bar and sum_cpp_mtx, the calling thread, too: the hooks tell it
// apart). A counter can so be opened by the thread it counts, instead of
// being inherited at the thread's creation. Set and cleared between
// kernel calls only, like the CPU list; both are called concurrently from
// the workers. Empty by default, which costs a worker two tests.
struct worker_hooks {
  void (*begin)(void* context) = nullptr;
  void (*end)(void* context) = nullptr;
  void* context = nullptr;
};
void set_worker_hooks(const worker_hooks& hooks);

// A thread-library worker's life: place_worker(w) and the begin hook on
// construction, the end hook on destruction.
class worker_scope {
 public:
  explicit worker_scope(std::uint32_t w);
  ~worker_scope();
  worker_scope(const worker_scope&) = delete;
  worker_scope& operator=(const worker_scope&) = delete;
};

}  // namespace parsum

#endif  // PARSUM_WORK_WORKER_PLACEMENT_H_

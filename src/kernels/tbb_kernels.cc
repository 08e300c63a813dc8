#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>
#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <execution>
#include <functional>
#include <numeric>
#include <span>

#include "block_sum.h"
#include "parsum/kernels/production.h"
#include "parsum/machine/cpus.h"
#include "parsum/work/thread_budget.h"
#include "parsum/work/worker_placement.h"

#if defined(__SANITIZE_THREAD__)
#define PARSUM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PARSUM_TSAN 1
#endif
#endif

#if defined(PARSUM_TSAN)
// libtbb is not instrumented: ThreadSanitizer sees neither the hand-over of
// a task from the thread that spawns it to the one that steals it nor the
// reuse of TBB's task memory, and reports the inlined task code (partitioner
// state, reduction bodies) as racing. The pattern matches a report only
// through a libtbb frame in one of its stacks (an access, the creation of a
// thread in it, the allocation of the memory): races between threads and
// memory of the rest of the program are still reported.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libtbb.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// Registering an arena observer makes libtbb allocate a record that it
// frees when the arena's last worker has left, which may be after the
// process has ended: LeakSanitizer then reports it, more or less often by
// timing. Only allocations made inside libtbb match.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libtbb.so\n";
}
#endif

namespace parsum {
namespace {

// Taken during static initialisation, before a sweep pins the main thread.
// TBB sizes its worker pool from the affinity mask of the thread that first
// uses it: first used from a thread pinned to one CPU, it started no worker
// at all (measured), and every TBB kernel then ran on the caller alone. The
// mask is also where workers go back to when no placement is set.
struct start_state {
  cpu_set_t mask;
  bool mask_known;
};

const start_state g_start = [] {
  start_state s{};
  s.mask_known = read_affinity_mask(s.mask);
  tbb::info::default_concurrency();
  return s;
}();

// What this thread's mask was last set to here: a CPU, kStartMask, or
// kUnknown. Tracked so that a worker which re-enters an arena with the same
// placement costs no system call.
constexpr int kUnknown = -2;
constexpr int kStartMask = -1;
thread_local int t_placed = kUnknown;

bool set_mask(int want) {
  cpu_set_t one;
  const cpu_set_t* mask = &g_start.mask;
  if (want != kStartMask) {
    if (want < 0 || want >= CPU_SETSIZE) return false;
    CPU_ZERO(&one);
    CPU_SET(static_cast<unsigned>(want), &one);
    mask = &one;
  } else if (!g_start.mask_known) {
    return false;
  }
  return sched_setaffinity(0, sizeof(*mask), mask) == 0;
}

// Pins each worker as it takes a slot of the arena. The slot, not an order
// of arrival, names the CPU: slots are 0 .. T-1 with 0 kept for the caller,
// so the workers present at any one time get distinct entries of the list.
class arena_placement final : public tbb::task_scheduler_observer {
 public:
  // cpus is read on the workers' threads; set_worker_cpus is not called
  // while a kernel runs, so it stays valid and unchanged until observe(false)
  // has returned, which waits for callbacks in flight.
  arena_placement(tbb::task_arena& arena, std::span<const int> cpus)
      : tbb::task_scheduler_observer(arena), cpus_(cpus) {
    observe(true);
  }
  arena_placement(const arena_placement&) = delete;
  arena_placement& operator=(const arena_placement&) = delete;
  // Before the base destructor: a callback must not run on a half-destroyed
  // object.
  ~arena_placement() override { observe(false); }

  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) return;
    const int slot = tbb::this_task_arena::current_thread_index();
    const int want = cpus_.empty() || slot < 0
                         ? kStartMask
                         : cpus_[static_cast<std::size_t>(slot) % cpus_.size()];
    if (want == t_placed) return;
    // A CPU the thread may not use leaves it where it was: the sum is right
    // anywhere, and a later entry tries again.
    t_placed = set_mask(want) ? want : kUnknown;
  }

 private:
  std::span<const int> cpus_;
};

}  // namespace

std::uint32_t tbb_threads_for(std::uint32_t threads) {
  // TBB's default concurrency (the CPUs of the start mask), or an active
  // global_control's max_allowed_parallelism. An arena's initialize() first
  // gives the calling thread an arena of its own of that size, and that
  // fixes TBB's workers at one fewer: a larger arena gets no more threads,
  // only TBB's warning on stderr that it asked for them.
  const std::size_t limit = tbb::global_control::active_value(
      tbb::global_control::max_allowed_parallelism);
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(threads, std::max<std::size_t>(limit, 1)));
}

void run_in_budget_arena(const std::function<void()>& fn) {
  tbb::task_arena arena(static_cast<int>(tbb_threads_for(get_num_threads())));
  arena.initialize();
  // Destroyed before the arena: observation ends while the arena exists.
  const arena_placement placement(arena, worker_cpus());
  arena.execute(fn);
}

std::uint32_t std_reduce(const std::uint32_t* data, std::uint64_t count) {
  std::uint32_t total = 0;
  // libstdc++'s TBB backend runs its loop in this_task_arena::isolate, that
  // is in the arena of the calling thread: here the budget's.
  // std::plus<std::uint32_t>, not the default std::plus<>: libstdc++'s
  // unsequenced reduce takes its vectorised loop only for std::plus of the
  // value type itself, and for any other operation adds through a buffer of
  // lanes in memory, one store-to-load round trip per 64 bytes (measured:
  // a fifth of tbb_reduce's rate in L2 in a baseline-x86-64 build).
  run_in_budget_arena([&total, data, count] {
    total = std::reduce(std::execution::par_unseq, data, data + count,
                        std::uint32_t{0}, std::plus<std::uint32_t>());
  });
  return total;
}

std::uint32_t tbb_reduce(const std::uint32_t* data, std::uint64_t count) {
  std::uint32_t total = 0;
  run_in_budget_arena([&total, data, count] {
    total = tbb::parallel_reduce(
        tbb::blocked_range<std::uint64_t>(0, count), std::uint32_t{0},
        [data](const tbb::blocked_range<std::uint64_t>& range,
               std::uint32_t partial) {
          return partial +
                 internal::block_sum(data, range.begin(), range.end());
        },
        std::plus<std::uint32_t>());
  });
  return total;
}

}  // namespace parsum

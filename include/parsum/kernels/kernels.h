#ifndef PARSUM_KERNELS_KERNELS_H_
#define PARSUM_KERNELS_KERNELS_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace parsum {

// Every kernel sums `count` 32-bit unsigned integers starting at `data`,
// wrapping modulo 2^32, and returns that bit pattern. Kernels only read the
// array and keep nothing after they return: every thread a kernel starts has
// been joined, and every OpenMP region it opens has ended, before it returns.
//
// The thread-library kernels (sum_loc_cpp, sum_cpp_bar, sum_cpp_mtx) read the
// thread budget once per call; the OpenMP kernels (sum_par, sum_par_rr,
// sum_par_rr_no_cache) run with the runtime's default team size. When a
// thread cannot be created, a thread-library kernel joins every worker it
// already started and throws std::system_error; it never hangs or aborts.
using kernel_fn = std::uint32_t (*)(const std::uint32_t* data,
                                    std::uint64_t count);

// The sequential baseline: one loop on the calling thread.
std::uint32_t sum(const std::uint32_t* data, std::uint64_t count);

// OpenMP worksharing loop (static schedule) with a + reduction.
std::uint32_t sum_par(const std::uint32_t* data, std::uint64_t count);

// OpenMP, round-robin division; every addition is a load and a store of the
// thread's slot in a shared table. Slots one cache line apart ...
std::uint32_t sum_par_rr(const std::uint32_t* data, std::uint64_t count);
// ... or adjacent, so neighbouring threads falsely share a line.
std::uint32_t sum_par_rr_no_cache(const std::uint32_t* data,
                                  std::uint64_t count);

// One std::thread per budgeted worker, each summing its block into a padded
// slot; the caller adds the slots after joining.
std::uint32_t sum_loc_cpp(const std::uint32_t* data, std::uint64_t count);

// The caller and budget - 1 threads sum their blocks, then combine the
// partials as a binary tree, one Barrier phase per round.
std::uint32_t sum_cpp_bar(const std::uint32_t* data, std::uint64_t count);

// The caller and budget - 1 threads add their block sums to one total under
// a mutex, once per worker.
std::uint32_t sum_cpp_mtx(const std::uint32_t* data, std::uint64_t count);

// How a kernel hands out the elements to its threads.
enum class work_division {
  none,         // one thread reads everything
  blocks,       // one contiguous block per thread, fixed before the start
  round_robin,  // element i to thread i mod T
  runtime,      // chunks handed out by a runtime as threads run dry
};

// What a kernel pays, in every call, to have its threads before it reads:
// the part of its time that its design puts there, not its loop.
enum class start_cost {
  none,     // no threads of its own, or a runtime's team kept across calls
  threads,  // starts and joins its workers in every call
  // starts and joins all but one, the caller being worker 0
  threads_but_caller,
  // that, and meets all of them at a barrier once per combining round
  threads_and_barrier,
};

// A kernel and what a caller needs to know about it without calling it.
// Code tells kernels apart by these traits, never by their names.
struct named_kernel {
  std::string_view name;
  kernel_fn fn = nullptr;  // null when this build lacks the kernel
  bool sequential = false;  // runs on the calling thread alone
  work_division division = work_division::blocks;
  std::string_view absent_because = {};  // why fn is null, as a note
  start_cost start = start_cost::none;
  // The kernel's design skeleton (read_reference.h): its thread structure
  // with the read reference's loop; null for a kernel without one.
  kernel_fn skeleton = nullptr;
};

// The seven kernels in the benchmark's run order; the first is the
// sequential baseline.
std::span<const named_kernel> all_kernels();

// The sequential baseline's row: the speedups of every other kernel are
// taken against it.
const named_kernel& sequential_kernel();

// A cache-line-sized partial-sum slot: neighbouring slots never share a line.
struct alignas(64) p_t {
  std::uint32_t value = 0;
};
static_assert(sizeof(p_t) == 64);

}  // namespace parsum

#endif  // PARSUM_KERNELS_KERNELS_H_

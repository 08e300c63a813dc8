#ifndef PARSUM_KERNELS_PRODUCTION_H_
#define PARSUM_KERNELS_PRODUCTION_H_

#include <cstdint>

#include "parsum/kernels/kernels.h"

#if defined(PARSUM_HAVE_TBB)
#include <functional>
#endif

namespace parsum {

// Reductions as production code writes them, one line of a library each,
// which parsum-sweep sets beside the seven benchmark kernels (their rows
// are in the kernel table, kernels.cc): what the
// hand-written division and combining cost against code that leaves both to
// a runtime. They follow the kernels' contract (kernels.h): 32-bit wrapping
// sum, nothing left running after they return.

// OpenMP worksharing loop with simd over the default team (the sweep sizes
// it with set_num_threads), + reduction.
std::uint32_t omp_simd(const std::uint32_t* data, std::uint64_t count);

#if defined(PARSUM_HAVE_TBB)

// std::reduce with std::execution::par_unseq; libstdc++ runs it on TBB.
std::uint32_t std_reduce(const std::uint32_t* data, std::uint64_t count);

// tbb::parallel_reduce over a tbb::blocked_range, TBB's auto partitioner.
std::uint32_t tbb_reduce(const std::uint32_t* data, std::uint64_t count);

// Where both TBB kernels run: calls fn on the calling thread inside a fresh
// TBB arena of tbb_threads_for(get_num_threads()) slots, the caller's among
// them. TBB runs an arena's tasks only on threads inside it, so at most that
// many threads work on fn's parallel loops at once. Over one call more
// distinct threads than slots can take part: a worker that runs dry leaves
// its slot and another may take it (seen here: 4 threads at 3 slots).
//
// A worker entering the arena in slot k runs on worker_cpus()[k % size]
// when a placement is set, like worker k of the thread-library kernels, and
// on the CPUs the process started with otherwise: TBB's workers outlive a
// call, and one pinned for an earlier placement must not stay there. The
// caller is left where it is.
void run_in_budget_arena(const std::function<void()>& fn);

#endif  // PARSUM_HAVE_TBB

// The most threads std_reduce and tbb_reduce run at once with a budget of
// `threads` (get_num_threads()): min(threads, what TBB lets the process
// use), at least 1 for a budget of at least 1. TBB's own limit is its
// default concurrency, the CPUs of the affinity mask the process started
// with (read once, during static initialisation), or the value of an active
// tbb::global_control on max_allowed_parallelism. A result below `threads`
// means the TBB kernels ran with fewer threads than the budget names, while
// the thread-library kernels oversubscribe; it is an upper bound, not a
// promise that workers join. Without TBB no kernel is limited: `threads`.
#if defined(PARSUM_HAVE_TBB)
std::uint32_t tbb_threads_for(std::uint32_t threads);
#else
inline std::uint32_t tbb_threads_for(std::uint32_t threads) { return threads; }
#endif

}  // namespace parsum

#endif  // PARSUM_KERNELS_PRODUCTION_H_

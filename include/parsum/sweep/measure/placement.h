#ifndef PARSUM_SWEEP_MEASURE_PLACEMENT_H_
#define PARSUM_SWEEP_MEASURE_PLACEMENT_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "parsum/machine/topology.h"
#include "parsum/sweep/plan.h"

namespace parsum {

// How pin_mode (plan.h) hands out CPUs, and applying it to the threads.

// The order in which `mode` hands out the CPUs of `mask` (empty for none).
// spread takes the first hardware thread of every core before any second
// one, and within those goes round-robin over the domains (in the order of
// their first CPU), each domain's cores in mask order: with domains of
// unequal size the larger ones fill up last.
std::vector<int> cpu_order(pin_mode mode, std::span<const cpu_info> mask);

// The CPU of each of `threads` threads: order[t], reused in order when
// there are more threads than CPUs. Empty when order is.
std::vector<int> cpus_for_threads(std::span<const int> order,
                                  std::uint32_t threads);

// Pins the calling thread, the threads 0 .. cpus.size()-1 of an OpenMP team
// of cpus.size() threads (the team the kernels get after
// set_num_threads(cpus.size())), and the thread-library kernels' workers
// (set_worker_cpus) to cpus[t]. Returns false with what failed in `error`;
// after a failure nothing stays pinned (as after clear_placement). An empty
// list is clear_placement. Call it from the thread that runs the kernels,
// outside any parallel region.
//
// The OpenMP threads stay put because libgomp (and LLVM's libomp) give the
// threads of every later team of the same size to the same pool threads, in
// thread-number order; a team of another size can bring new threads, which
// is why a sweep calls this again at every count.
[[nodiscard]] bool apply_placement(std::span<const int> cpus, std::string& error);

// The CPU each thread of an OpenMP team of n threads runs on, by thread
// number (sched_getcpu), and the calling thread's as entry 0. -1 for a
// thread the runtime did not start.
std::vector<int> openmp_team_cpus(std::uint32_t n);

// Undoes apply_placement: the calling thread and the OpenMP pool threads
// get back the mask the calling thread had before the first apply_placement
// since the last clear, and the worker list is cleared.
void clear_placement();

}  // namespace parsum

#endif  // PARSUM_SWEEP_MEASURE_PLACEMENT_H_

#ifndef PARSUM_SWEEP_PLAN_H_
#define PARSUM_SWEEP_PLAN_H_

#include <cstdint>
#include <vector>

#include "parsum/counters/counter_setup.h"
#include "parsum/kernels/kernels.h"

namespace parsum {

// The size at which the fixed cost is timed directly: 4 KiB, read in well
// under a microsecond, so the time is the cost of the call itself. Not the
// empty array, which TBB and others return from before doing any of the
// work whose cost is sought.
inline constexpr std::uint64_t kDirectFixedCostElements = 1024;

// How the sweep places thread t of every kernel at a thread count.
//   cores:  the t-th CPU of the process's affinity mask;
//   spread: the same, over a list that goes round-robin over the
//           last-level-cache domains first, then over physical cores, then
//           over the other hardware threads of those cores;
//   none:   nowhere in particular, as the scheduler and the runtimes decide.
enum class pin_mode { cores, spread, none };

// What a sweep measures and how: the one home of every setting and its
// default. The command line fills one in; measuring, analysis and every
// output read it.
struct sweep_plan {
  std::vector<named_kernel> kernels;   // reported, in this order
  // The speedups' baseline, timed in every round whether or not it is
  // among `kernels`; a selected sequential kernel serves as it.
  named_kernel baseline = sequential_kernel();
  std::vector<std::uint32_t> threads;  // ascending, each 1 .. max threads
  std::vector<std::uint64_t> sizes;    // elements asked for, ascending
  // A size measured only to time the fixed cost directly, for the cost
  // model's check: its points are marked `probe` and left out of reports.
  std::uint64_t probe_size = 0;  // 0: none
  std::uint32_t repetitions = 5;  // counted rounds, at least
  std::uint32_t warmup = 1;       // uncounted rounds before them
  // Target half-width of every interval, in % of its median; 0 runs exactly
  // `repetitions` rounds.
  double precision_percent = 2.0;
  // Time budget per thread count, shared evenly by its sizes.
  double max_seconds = 10.0;
  // A sample shorter than this times back-to-back calls instead of one.
  double min_sample_seconds = 1e-3;
  pin_mode pin = pin_mode::cores;
  // Event counts in rounds of their own, after a cell's timed rounds:
  // `repetitions` counted samples of every kernel, each `calls` long.
  counter_request counters;

  // `sizes` and the probe, ascending: what the rounds run on.
  std::vector<std::uint64_t> measured_sizes() const;
  std::uint64_t largest_size() const { return sizes.empty() ? 0 : sizes.back(); }
};

// With several sizes, the fixed cost is also timed directly on
// kDirectFixedCostElements, unless that size is asked for anyway.
void add_fixed_cost_probe(sweep_plan& plan);

}  // namespace parsum

#endif  // PARSUM_SWEEP_PLAN_H_

#ifndef PARSUM_SWEEP_PLAN_H_
#define PARSUM_SWEEP_PLAN_H_

#include <cstdint>
#include <vector>

#include "parsum/counters/counter_setup.h"
#include "parsum/kernels/kernels.h"
#include "parsum/machine/caches.h"
#include "parsum/machine/context.h"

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
  // Counted rounds, at least: 6, the fewest whose range is a 95 % interval
  // (kFullConfidenceRounds), so that a cell the budget keeps to its minimum
  // still gives every point one.
  std::uint32_t repetitions = 6;
  std::uint32_t warmup = 1;       // uncounted rounds before them
  // Target half-width of every interval, in % of its median; 0 runs exactly
  // `repetitions` rounds. 5 %: the half of the ±10 % equivalence margin
  // (kEquivalenceMargin) that leaves room for the run-to-run spread, and
  // what 20-30 rounds of a 1 GiB array reach on a shared guest, where 2 %
  // was reached by a handful of the 200 points of a default sweep.
  double precision_percent = 5.0;
  // Time budget per thread count, shared by its sizes (run_sweep). 20 s:
  // the default sweep's 1 GiB cells then take some 20 rounds, and the run
  // about 2 minutes on 15 CPUs and 1 on 2.
  double max_seconds = 20.0;
  // A sample shorter than this times back-to-back calls instead of one.
  double min_sample_seconds = 1e-3;
  // A counted sample the process saw disturbed (disturbance.h) is taken
  // again up to this many times, within kRetakeBudgetShare of the cell's
  // budget; 0 only counts and records them. 0 by default: three default
  // sweeps each way on the shared development machine showed no tighter
  // intervals and no smaller spread from run to run with retakes
  // (docs/measurements.md), where most samples were disturbed and the
  // budget's share ran out early in every cell.
  std::uint32_t retakes = 0;
  pin_mode pin = pin_mode::cores;
  // Event counts in rounds of their own, after a cell's timed rounds:
  // `repetitions` counted samples of every kernel, each `calls` long.
  counter_request counters;

  // `sizes` and the probe, ascending: what the rounds run on.
  std::vector<std::uint64_t> measured_sizes() const;
  std::uint64_t largest_size() const { return sizes.empty() ? 0 : sizes.back(); }
};

// A cache holds an array of this share of its size (a half) with room for
// the stack, the code and the runtime's own lines beside it: an array sized
// to the whole cache spills on every machine that is not idle.
inline constexpr std::uint64_t kCacheFillDivisor = 2;
// An array this many times the L3 the machine's CPUs fill together reads at
// least three quarters of its bytes from memory, whatever the cache keeps.
inline constexpr std::uint64_t kMemoryOverCache = 4;
// Neighbouring default sizes lie at least this many times apart, the
// smallest as far above the fixed-cost probe: closer, two points would
// measure the same level (or the probe) twice for the budget of two.
inline constexpr std::uint64_t kSizeSpacing = 4;
// Where the caches are unknown, the sizes a common x86-64 CPU holds in its
// L2 (128 KiB) and L3 (8 MiB), and one it reads from memory (128 MiB).
inline constexpr std::uint64_t kUnknownL2Elements = std::uint64_t{1} << 15;
inline constexpr std::uint64_t kUnknownL3Elements = std::uint64_t{1} << 21;
inline constexpr std::uint64_t kUnknownMemoryElements = std::uint64_t{1} << 25;

// The sizes a sweep measures when --elements is not given, ascending: what
// every lesson needs. One in L2 (in L1 where the L2 is no larger), where
// the fixed costs lead (thread start, barrier, combining) and the
// sequential sum runs at cache speed; one in one domain's L3; one from
// memory beyond every last-level cache the `cpus` CPUs fill together (the
// L3 of their domains, `llc_total`, 0 when unknown, or their own L2s where
// that is more); and 1 GiB (data_size), the array parsum sums, where the
// division and false-sharing lessons are stated. A level the machine lacks
// (no L3) gives no size; each cache size is the largest power of two within
// kCacheFillDivisor of it, and a size that would reach the next one or
// 1 GiB within kSizeSpacing is left out. Pure.
std::vector<std::uint64_t> default_sizes(const cache_sizes& caches,
                                         std::uint64_t llc_total,
                                         std::uint32_t cpus);

// default_sizes of the machine: its caches, over every CPU of its mask.
std::vector<std::uint64_t> default_sizes(const machine& m);

// With several sizes, the fixed cost is also timed directly on
// kDirectFixedCostElements, unless that size is asked for anyway.
void add_fixed_cost_probe(sweep_plan& plan);

}  // namespace parsum

#endif  // PARSUM_SWEEP_PLAN_H_

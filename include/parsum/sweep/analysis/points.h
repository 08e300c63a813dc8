#ifndef PARSUM_SWEEP_ANALYSIS_POINTS_H_
#define PARSUM_SWEEP_ANALYSIS_POINTS_H_

// Header only: the analysed points and cells, data the analysis fills
// (outcome.cc) and the writers read.

#include <cstdint>
#include <string_view>
#include <vector>

#include "parsum/counters/counter_figures.h"
#include "parsum/kernels/kernels.h"
#include "parsum/machine/steal.h"
#include "parsum/sweep/analysis/regime.h"
#include "parsum/sweep/analysis/statistics.h"
#include "parsum/sweep/measure/samples.h"

namespace parsum {

// One thread count at one size: where it ran and what the references read.
struct sweep_cell {
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  bool probe = false;  // of the plan's probe size, not reported
  regime sequential_regime = regime::memory;  // of the baseline, one thread
  std::uint64_t llc_bytes = 0;  // the L3 the CPUs of this count share
  std::vector<int> cpus;        // thread t on cpus[t]; empty unpinned
  std::vector<double> reference;         // seconds per call, per round
  std::vector<double> static_reference;  // the static-division read, too
  std::vector<double> baseline;          // the sequential baseline
  std::vector<double> thread_start;      // T threads started and joined
  std::vector<double> caller_start;      // T - 1 and the caller; may be empty
  std::vector<double> barrier_start;     // the barrier skeleton; may be empty
  timing_summary reference_summary;      // of `reference`
  median_interval thread_start_time;     // seconds, of `thread_start`
  median_interval barrier_start_time;    // seconds, of `barrier_start`
  double ceiling_gb_per_s = 0.0;  // from the reference's median
  double static_gb_per_s = 0.0;   // from the static read's median
  median_interval reference_rate;  // GB/s, from the reference's times
  median_interval static_rate;     // GB/s, from the static read's times
  // GB/s of the design limit of a kernel that starts its threads in every
  // call: bytes over the thread start plus the static read, per round.
  median_interval design_rate;
  // The reference's speedup over the baseline, per round: no memory-bound
  // kernel can pass it.
  median_interval memory_bound;
  std::uint32_t rounds = 0;
  double elapsed_seconds = 0.0;
  bool oversubscribed = false;  // more threads than CPUs in the mask
  std::uint32_t placement_repairs = 0;
  steal_time steal;  // what the host took from the cell's CPUs
  // The counted samples seen disturbed, retaken or kept (samples.h), and
  // the counted samples the series hold.
  std::vector<disturbed_sample> disturbed;
  std::uint32_t counted_samples = 0;
};

// Whether the host moved the cell's CPUs while it ran, as far as the cell
// can tell: from memory, at two threads or more, its read reference took
// two levels of time (split_levels; docs/measuring.md, The host's
// placement). Its figures then mix both levels.
inline bool host_moved_cpus(const sweep_cell& c) {
  return !c.probe && c.threads >= 2 && c.sequential_regime == regime::memory &&
         split_levels(c.reference).found;
}

// One kernel at one cell. Every figure comes from the counted rounds:
// round r of the kernel is paired with round r of the cell's series.
struct sweep_point {
  std::string_view kernel;
  bool sequential = false;  // the kernel runs on one thread whatever T
  start_cost start = start_cost::none;  // the kernel's trait
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  bool probe = false;
  regime data_regime = regime::memory;  // where its data lived
  std::uint32_t calls = 1;      // back-to-back calls per sample
  std::vector<double> seconds;  // per call, per counted round
  std::vector<double> skeleton;  // its design skeleton's, same rounds
  timing_summary summary;       // of `seconds`
  // Reference seconds / kernel seconds per round: the kernel's share of
  // the read ceiling. Only from memory is the reference a ceiling (in
  // cache its team's fixed cost can make it slower than one thread), so
  // elsewhere the share is reported as not applicable.
  median_interval ceiling_share;
  bool ceiling_applies = false;
  // The same against the static-division read: the kernels' own block
  // division with the reference's inner loop. 1.0 is the limit of a
  // statically divided kernel on this machine.
  median_interval static_share;
  // The kernel's share of its design run with the fastest loop, per round:
  // its design skeleton's time over its own (a statically divided OpenMP
  // kernel's skeleton is the static-division read). A kernel that starts
  // its threads but has no skeleton falls back on its design limit, the
  // thread start (or its barrier skeleton) plus the static-division read
  // (paired.h). Not applicable otherwise.
  median_interval design_share;
  bool design_applies = false;
  // The median start time of the rounds the kernel was paired with: the
  // start part of its limit, or the thread start beside any other kernel.
  double start_seconds = 0.0;
  median_interval speedup;  // baseline seconds / kernel seconds
  // The three shares as ratios of each side's low quantile, beside the
  // medians that lead (paired.h); the ceiling's only where it applies.
  median_interval ceiling_share_q20;
  median_interval static_share_q20;
  median_interval speedup_q20;
  double precision_percent_q20 = 0.0;
  // Left the rounds once its lessons were decided at the cell: its missed
  // precision is no shortfall of the budget.
  bool left_decided = false;
  median_interval rate;     // GB/s from the kernel's times, per round
  double gb_per_s = 0.0;          // bytes / median seconds, GB = 10^9 bytes
  double ceiling_gb_per_s = 0.0;  // bytes / the paired reference's median
  std::uint32_t rounds = 0;
  double precision_percent = 0.0;  // the wider of the two half-widths
  bool converged = false;          // reached the plan's precision
  // The ceiling share over the first and the second half of the rounds
  // (six or more); disjoint intervals mean the machine drifted.
  median_interval first_half;
  median_interval second_half;
  bool drifted = false;
  std::uint32_t result = 0;
  counter_figures counters;  // rounds 0 unless the sweep counted
  median_interval counting_overhead;  // counted / timed call time, paired
  // The counted rounds ran more than kDisturbedOverhead slower than the
  // timed ones: time-dependent figures describe the counted run.
  bool counting_disturbed = false;
  // Threads of the kernel wait by spinning inside the call (an OpenMP team
  // or a task runtime with more than one thread): its instructions and
  // cycles per element include that waiting, not only the summing.
  bool counts_include_spinning = false;
};

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_POINTS_H_

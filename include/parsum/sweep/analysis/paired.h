#ifndef PARSUM_SWEEP_ANALYSIS_PAIRED_H_
#define PARSUM_SWEEP_ANALYSIS_PAIRED_H_

#include <functional>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/sweep/analysis/statistics.h"
#include "parsum/sweep/measure/run.h"
#include "parsum/sweep/measure/samples.h"

namespace parsum {

// A kernel's figures against the series of its cell, round by round: its
// round r is set against the cell's round r, never against a run of
// another round (the cell may hold more rounds than the kernel; the first
// kernel_seconds.size() are used). Medians over rounds with 95 % intervals.
struct paired_figures {
  median_interval ceiling_share;  // reference seconds / kernel seconds
  median_interval static_share;   // static-division read / kernel
  median_interval speedup;        // baseline seconds / kernel seconds
  // The widest half-width, in % of its median, of the figures reported
  // for the point: static_share and speedup, and ceiling_share where it
  // applies. A figure the report hides must not decide when to stop.
  double precision_percent = 0.0;
  // The same three as ratios of the low quantiles of each side's times
  // (low_quantile_ratio), reported beside the medians. They do not lead:
  // on a shared guest they came out narrower than the medians' intervals
  // but no closer to another process's figure (docs/measuring.md), so a
  // target met by them would be met by an interval that is too narrow.
  median_interval ceiling_share_q20{};
  median_interval static_share_q20{};
  median_interval speedup_q20{};
  // precision_percent of the low-quantile figures, for comparison only.
  double precision_percent_q20 = 0.0;
};

// The medians and precision_percent; the low-quantile figures are left
// empty (n = 0). This is what the rule that retires kernels computes after
// every round.
paired_figures pair_with_cell(const std::vector<double>& kernel_seconds,
                              const cell_samples& cell,
                              bool ceiling_applies = true);

// pair_with_cell with the low-quantile figures filled in: what a point
// reports. Kept apart because each low-quantile figure costs
// kBootstrapResamples quantiles, which the per-round rule need not pay.
paired_figures reported_figures(const std::vector<double>& kernel_seconds,
                                const cell_samples& cell,
                                bool ceiling_applies = true);

// The start series of a cell (cell_samples or sweep_cell) that a kernel of
// `start` pays by design; null for start_cost::none.
template <class Cell>
const std::vector<double>* start_series(const Cell& cell, start_cost start) {
  switch (start) {
    case start_cost::none:
      return nullptr;
    case start_cost::threads:
      return &cell.thread_start;
    case start_cost::threads_but_caller:
      return &cell.caller_start;
    case start_cost::threads_and_barrier:
      return &cell.barrier_start;
  }
  return nullptr;
}

// A thread-library kernel's share of its design limit, round by round:
// (start[r] + static_reference[r]) / kernel[r], where start is the cell's
// start series of the kernel's design (start_series). 1.0 is all a kernel of that design can reach: it pays the
// start, and reads its blocks no faster than the static-division read.
// Empty (no rounds) for a kernel without a start cost, or when the series
// it needs was not measured.
median_interval design_limit_share(const std::vector<double>& kernel_seconds,
                                   const cell_samples& cell, start_cost start);

// The per-round design limit itself, in seconds, for the rounds the kernel
// has.
std::vector<double> design_limit_seconds(std::size_t rounds,
                                         const cell_samples& cell,
                                         start_cost start);

// Whether a kernel's share of the read reference is one of its reported
// figures at a cell, so that it counts towards the precision there.
using ceiling_rule =
    std::function<bool(const named_kernel& kernel, const cell_samples& cell)>;

// The rule the sweep retires kernels by (run_sweep): reached_precision of
// the kernel's figures against `target` %, the ceiling share counted only
// where `ceiling_applies` says so (empty: everywhere).
converged_rule precision_reached(double target,
                                 ceiling_rule ceiling_applies = {});

// The intervals are 95 % ones (six rounds or more: with fewer they are the
// range at a lower confidence, which must not pass for the target) and
// within `target` % of their medians. Never for a target of 0.
bool reached_precision(const paired_figures& figures, double target);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_PAIRED_H_

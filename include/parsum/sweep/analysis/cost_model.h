#ifndef PARSUM_SWEEP_ANALYSIS_COST_MODEL_H_
#define PARSUM_SWEEP_ANALYSIS_COST_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "parsum/sweep/analysis/regime.h"
#include "parsum/sweep/analysis/statistics.h"

namespace parsum {

// One size of one kernel at one thread count: seconds per call, the median
// over the rounds and the ends of its 95 % interval.
struct size_sample {
  std::uint64_t bytes = 0;
  regime where = regime::memory;
  double median = 0.0;
  double low = 0.0;
  double high = 0.0;
};

// The cost of a call of n bytes, t(n) = t0 + n / B: a fixed cost t0 (the
// team's start and end, the combining of partial sums) and a bandwidth B.
//
// t0 comes from the in-cache samples (L1, L2, L3), where the fixed cost is
// a large part of the time:
//   - two or more sizes: the intercept of the straight line t = t0 + c n
//     fitted by least squares in relative terms (weights 1 / t^2), so that
//     the smallest sizes, where t0 shows, count as much as the largest;
//   - one size: the intercept of the line through that sample that best
//     fits the memory samples (least squares); with no memory samples,
//     that sample's time;
//   - none: has_fixed_cost is false and t0 is taken as 0.
// t0 is clamped at 0. The same fit through the samples' low ends and
// through their high ends gives two more intercepts (clamped alike); since
// a line's intercept can fall as a time rises, fixed_low and fixed_high
// are the smallest and the largest of the three: fixed_low <= t0 <=
// fixed_high.
//
// B comes from the memory samples: the slope c of (t - t0) against n
// through the origin, c = sum n (t - t0) / sum n^2, unweighted so that the
// largest sizes, where t0 hardly shows, lead. B = 1 / c, in GB/s (10^9
// bytes). has_bandwidth is false without memory samples or when c <= 0.
//
// residual_percent is the RMS over all samples of (t_model - t) / t, in %,
// each sample against the line of its own regime: the memory line
// t0 + n / B, or the in-cache line t0 + c n, c the slope of (t - t0)
// through the origin weighted as the in-cache fit (with t0 unclamped and
// two or more sizes, the fitted line itself).
struct cost_fit {
  bool has_fixed_cost = false;
  double fixed_seconds = 0.0;
  double fixed_low = 0.0;
  double fixed_high = 0.0;
  bool has_bandwidth = false;
  double gb_per_s = 0.0;
  double residual_percent = 0.0;
  std::size_t cache_points = 0;   // samples in L1, L2 or L3
  std::size_t memory_points = 0;  // samples in memory
};

// Samples with a time <= 0 are left out of the fit.
cost_fit fit_cost_model(std::span<const size_sample> samples);

// From which size on a kernel beats the sequential sum.
struct break_even {
  enum class kind {
    never,   // not even at the largest size
    always,  // from the smallest size on
    at,      // from `elements` on
  } what = kind::never;
  std::uint64_t elements = 0;  // the size, for always and at; else 0
};

// The smallest measured size from which on (that size and every larger
// one) the kernel's speedup over the sequential sum is above 1 with its
// whole interval (low > 1). `elements` ascending, speedup[i] at
// elements[i]; a longer span's extra entries are ignored.
break_even measured_break_even(std::span<const std::uint64_t> elements,
                               std::span<const median_interval> speedup);

// The size in bytes above which the kernel's model line is below the
// sequential sum's: 0 when the kernel is faster at every size, nullopt when
// it is not faster at large sizes (its bandwidth is not higher) or when
// either fit lacks a fixed cost or a bandwidth.
std::optional<double> model_crossing_bytes(const cost_fit& kernel,
                                           const cost_fit& sequential);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_COST_MODEL_H_

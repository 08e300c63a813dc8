#ifndef PARSUM_COMPARE_SHIFT_INTERVAL_H_
#define PARSUM_COMPARE_SHIFT_INTERVAL_H_

#include <cstddef>
#include <span>

#include "parsum/sweep/analysis/statistics.h"

namespace parsum {

// How many times larger `after` runs than `before`, from two independent
// samples of positive figures (per-round times of one point in two sweeps),
// with a distribution-free confidence interval.
//
// The estimate is the Hodges-Lehmann shift of the logarithms: the median
// of log(after[j]) - log(before[i]) over every pair (i, j), taken back out
// of logs, i.e. the median of the ratios of every round of one sample to
// every round of the other. Its interval is the Moses interval that
// inverts the Mann-Whitney test: the k-th smallest and k-th largest of
// those pairwise differences, with k the largest for which the exact
// null distribution of U leaves at most (1 - level) / 2 in each tail. It
// assumes the two samples differ by a factor (a shift of their logs), not
// any shape of distribution. The exact null distribution is used while
// min(m, n) * m * n stays within kExactWork (100 rounds against 100, or 5
// against 20 000), a normal approximation with continuity correction
// beyond, where it is good to a few parts in a thousand. The order
// statistics are found by bisection over the doubles, counting pairs
// without listing them, so long sweeps' samples cost milliseconds.
//
// Pure and reentrant; called once per compared figure.
struct ratio_interval {
  std::size_t n_before = 0;
  std::size_t n_after = 0;
  double estimate = 0.0;  // after / before
  double low = 0.0;
  double high = 0.0;
  // The interval's coverage under the null distribution: at least `level`
  // when the samples allow it; with too few rounds (3 against 3) the
  // interval is the full range of the pairwise ratios and this says how
  // much less it covers. Zero when either sample is empty.
  double confidence = 0.0;
};

inline constexpr double kExactWork = 2e6;

// Every figure must be finite and above zero (the callers check: a file's
// reader refuses others).
ratio_interval ratio_with_interval(std::span<const double> before,
                                   std::span<const double> after,
                                   double level = kConfidenceLevel);

// P(U <= u) for the Mann-Whitney count U of samples of sizes m and n under
// the null hypothesis, exactly; for u >= m*n it is 1. Exposed for its
// tests; min(m, n) * m * n at most kExactWork.
double mann_whitney_lower_tail(std::size_t m, std::size_t n, std::size_t u);

}  // namespace parsum

#endif  // PARSUM_COMPARE_SHIFT_INTERVAL_H_

#ifndef PARSUM_SWEEP_ANALYSIS_STATISTICS_H_
#define PARSUM_SWEEP_ANALYSIS_STATISTICS_H_

#include <cstddef>
#include <vector>

namespace parsum {

// min, median and max of a set of timings, in seconds.
struct timing_summary {
  double min = 0.0;
  double median = 0.0;
  double max = 0.0;
};

timing_summary summarise(std::vector<double> seconds);

// The sample median and a distribution-free confidence interval for the
// population median: the order statistics x(j) and x(k) (1-based, sorted)
// with j the largest index such that P(j <= B < k) >= level for B ~
// Binomial(n, 1/2), and k = n + 1 - j. It assumes only independent rounds
// from one continuous distribution, not normality.
struct median_interval {
  std::size_t n = 0;
  double median = 0.0;
  double low = 0.0;
  double high = 0.0;
  // The interval's exact coverage. Below `level` when n is too small for
  // it (n < 6 at 95 %): the interval is then [min, max] and says so here.
  // Zero for n <= 1, where no interval says anything.
  double confidence = 0.0;
};

median_interval median_with_interval(std::vector<double> sample,
                                     double level = 0.95);

// The interval's half-width in percent of the median: the larger of
// median - low and high - median, over |median|, times 100. Infinite for an
// empty sample or a zero median.
double half_width_percent(const median_interval& interval);

// True when the two intervals do not overlap: intervals that share only an
// end point overlap, and an empty sample is disjoint from nothing, since it
// is no evidence of a difference.
bool disjoint(const median_interval& a, const median_interval& b);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_STATISTICS_H_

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

// The confidence every interval is asked at.
inline constexpr double kConfidenceLevel = 0.95;
// The fewest rounds whose widest interval (their range) reaches
// kConfidenceLevel: six rounds' range covers the median at 96.9 %, five
// rounds' at 93.8 %.
inline constexpr std::size_t kFullConfidenceRounds = 6;

// Whether an interval of exact coverage `confidence` counts as a
// kConfidenceLevel one. The coverage is a sum of binomial terms, so short
// of it by no more than rounding still counts; fewer than six rounds fall
// well short.
bool at_full_confidence(double confidence);

median_interval median_with_interval(std::vector<double> sample,
                                     double level = kConfidenceLevel);

// The interval's half-width in percent of the median: the larger of
// median - low and high - median, over |median|, times 100. Infinite for an
// empty sample or a zero median.
double half_width_percent(const median_interval& interval);

// True when the two intervals do not overlap: intervals that share only an
// end point overlap, and an empty sample is disjoint from nothing, since it
// is no evidence of a difference.
bool disjoint(const median_interval& a, const median_interval& b);

// numerator[r] / kernel[r] for the rounds both have: a ratio within each
// round, so that a slow moment of the machine, which hits both runs of a
// round, cancels.
std::vector<double> per_round_ratios(const std::vector<double>& numerator,
                                     const std::vector<double>& kernel);

// The quantile of each side that low_quantile_ratio takes: the fast fifth
// of the rounds, where noise that only ever adds time leaves the least.
inline constexpr double kLowQuantile = 0.2;
// The bootstrap's resamples: enough for the 2.5th and 97.5th percentiles
// of the resampled ratios to move by well under their spread.
inline constexpr std::size_t kBootstrapResamples = 2000;
// Past 200 rounds the resamples fall so that resamples x rounds stays
// near this (never below kFewestResamples): a long sweep's analysis would
// otherwise spend seconds a point, and with that many rounds the interval
// is narrow and its ends move little with fewer resamples.
inline constexpr std::size_t kBootstrapDraws = 400000;
inline constexpr std::size_t kFewestResamples = 200;
// The fewest rounds at which the bootstrap interval is called a
// kConfidenceLevel one. Below it the percentile bootstrap of a low quantile
// held the true ratio in 85-89 % of synthetic trials at 5 rounds and 91-95 %
// at 9, so its `confidence` is reported as 0: it must not pass for a 95 %
// interval.
inline constexpr std::size_t kFewestBootstrapRounds = 10;

// The ratio of low quantiles Q_p(numerator) / Q_p(kernel) over the rounds
// both have (the first min(sizes)), each the sample quantile interpolated
// between the order statistics around (n - 1) p. The interval is a
// percentile bootstrap paired over rounds: each resample draws rounds with
// replacement and takes round r of both sides, so a slow moment that hits
// both runs of a round stays paired. Resamples come from a fixed seed, so
// the same series always give the same interval. `median` holds the
// estimate (the field name is the interval's, not the statistic's);
// `confidence` is `level` from kFewestBootstrapRounds rounds on and 0
// below. A series with a time that is not positive and finite gives an
// empty result (n = 0): such a time is no measurement.
median_interval low_quantile_ratio(const std::vector<double>& numerator,
                                   const std::vector<double>& kernel,
                                   double p = kLowQuantile,
                                   double level = kConfidenceLevel);

// Two levels in one series of times: its rounds fall into a fast and a
// slow group with a step between them far wider than either group's
// spread. From memory that is the host, not noise: a guest's CPUs are
// moved between memory paths of their own and paths they share, in steps
// that last seconds, and a read on the same CPUs then takes one of a few
// times (docs/measuring.md, The host's placement). The series, sorted,
// splits at its widest step of at least kLevelStep (the slower time over
// the faster), with kLevelRounds or more rounds either side; `found` is
// false where no step is. Each level is given by its median and rounds.
struct time_levels {
  bool found = false;
  double fast_seconds = 0.0;
  double slow_seconds = 0.0;
  std::size_t fast_rounds = 0;
  std::size_t slow_rounds = 0;
};
// Within a level a 1 GiB read's rounds lie within about 5 % of each other
// (at 1 thread, where nothing moves them, 35-41 ms over a default run);
// the host's levels lay 1.25-1.7 times apart in every default run at 2-15
// threads on the development guest.
inline constexpr double kLevelStep = 1.2;
// A lone slow round is a disturbance, not a level.
inline constexpr std::size_t kLevelRounds = 3;
time_levels split_levels(std::vector<double> seconds);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_STATISTICS_H_

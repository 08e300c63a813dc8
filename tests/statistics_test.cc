// Catches a median interval that claims more than the rounds show: an
// off-by-one in the order statistics, a coverage taken from the wrong tail
// or overflowing on long sweeps, a small sample given a confident interval
// narrower than [min, max], a median taken before sorting; and a disjoint
// test that calls touching intervals different.

#include "parsum/sweep/analysis/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "parsum/sweep/analysis/paired.h"

namespace parsum {
namespace {

// 1 .. n in a shuffled order, so that x(i) = i once sorted.
std::vector<double> shuffled_ranks(std::size_t n) {
  std::vector<double> sample(n);
  for (std::size_t i = 0; i < n; ++i) sample[i] = static_cast<double>(i + 1);
  std::mt19937 rng(static_cast<std::uint32_t>(n) + 7);
  std::shuffle(sample.begin(), sample.end(), rng);
  return sample;
}

struct interval_case {
  std::size_t n;
  double level;
  // The 1-based ranks of the two order statistics, which are also their
  // values in shuffled_ranks.
  double low;
  double high;
  double confidence;  // 1 - 2 P(B <= low - 1), B ~ Binomial(n, 1/2)
};

void PrintTo(const interval_case& c, std::ostream* os) {
  *os << "n " << c.n << " at " << c.level * 100 << " %: x(" << c.low
      << ") to x(" << c.high << "), confidence " << c.confidence;
}

class median_interval_table : public testing::TestWithParam<interval_case> {};

TEST_P(median_interval_table, PicksTheNarrowestPairThatReachesTheLevel) {
  const interval_case& c = GetParam();
  const median_interval got =
      median_with_interval(shuffled_ranks(c.n), c.level);
  EXPECT_EQ(got.n, c.n);
  EXPECT_DOUBLE_EQ(got.median, (static_cast<double>(c.n) + 1.0) / 2.0);
  EXPECT_EQ(got.low, c.low);
  EXPECT_EQ(got.high, c.high);
  EXPECT_NEAR(got.confidence, c.confidence, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Statistics, median_interval_table,
    testing::Values(
        // Too few for 95 %: [min, max], at its own coverage 1 - 2^(1-n).
        interval_case{1, 0.95, 1, 1, 0.0},  // One round: no interval.
        interval_case{2, 0.95, 1, 2, 0.5},  // Even n, fallback.
        interval_case{5, 0.95, 1, 5, 0.9375},
        // The first n whose [min, max] reaches 95 %.
        interval_case{6, 0.95, 1, 6, 0.96875},
        // 1 - 2 (1 + 10) / 2^10; j = 3 would give only 0.890625.
        interval_case{10, 0.95, 2, 9, 0.978515625},
        // 1 - 2 * 21700 / 2^20; j = 7 would give only 0.8847.
        interval_case{20, 0.95, 6, 15, 0.9586105346679688},
        interval_case{1001, 0.95, 470, 532, 0.9500154764972458}),
    [](const testing::TestParamInfo<interval_case>& p) {
      return "n_" + std::to_string(p.param.n) + "_at_" +
             std::to_string(std::lround(p.param.level * 100)) + "_percent";
    });

TEST(Statistics, EvenSampleTakesTheMeanOfTheMiddlePair) {
  const median_interval got = median_with_interval({4.0, 1.0, 3.0, 2.0});
  EXPECT_DOUBLE_EQ(got.median, 2.5);
  EXPECT_EQ(got.low, 1.0);
  EXPECT_EQ(got.high, 4.0);
}

TEST(Statistics, EqualSamplesGiveAZeroWidthInterval) {
  const median_interval got =
      median_with_interval(std::vector<double>(50, 0.125));
  EXPECT_EQ(got.median, 0.125);
  EXPECT_EQ(got.low, 0.125);
  EXPECT_EQ(got.high, 0.125);
  EXPECT_GE(got.confidence, 0.95);
  EXPECT_EQ(half_width_percent(got), 0.0);
}

TEST(Statistics, EmptySampleClaimsNothing) {
  const median_interval got = median_with_interval({});
  EXPECT_EQ(got.n, 0u);
  EXPECT_EQ(got.median, 0.0);
  EXPECT_EQ(got.low, 0.0);
  EXPECT_EQ(got.high, 0.0);
  EXPECT_EQ(got.confidence, 0.0);
  EXPECT_TRUE(std::isinf(half_width_percent(got)));
  EXPECT_FALSE(disjoint(got, median_with_interval({5.0, 6.0, 7.0})));
}

// The prose says "fewer than 6 rounds" from kFullConfidenceRounds: it must
// be the fewest rounds whose interval counts as a 95 % one.
TEST(Statistics, FullConfidenceRoundsAreTheFewestThatReachTheLevel) {
  EXPECT_TRUE(at_full_confidence(
      median_with_interval(shuffled_ranks(kFullConfidenceRounds)).confidence));
  EXPECT_FALSE(at_full_confidence(
      median_with_interval(shuffled_ranks(kFullConfidenceRounds - 1))
          .confidence));
}

// 2^-n underflows from n = 1075 on; the interval must still be found, just
// above the level, and shrink relative to n like 1 / sqrt(n).
TEST(Statistics, LongSweepsStayFiniteAndNarrow) {
  double previous_width = 1.0;
  for (const std::size_t n : {1001u, 10001u, 100001u}) {
    const median_interval got = median_with_interval(shuffled_ranks(n));
    ASSERT_TRUE(std::isfinite(got.confidence)) << n;
    EXPECT_GE(got.confidence, 0.95) << n;
    EXPECT_LT(got.confidence, 0.96) << n;
    EXPECT_DOUBLE_EQ(got.low + got.high, static_cast<double>(n) + 1.0) << n;
    const double width = (got.high - got.low) / static_cast<double>(n);
    EXPECT_LT(width, previous_width) << n;
    // About 2 * 1.96 * sqrt(n) / 2 ranks wide.
    EXPECT_NEAR(got.high - got.low, 1.96 * std::sqrt(static_cast<double>(n)),
                3.0)
        << n;
    previous_width = width;
  }
}

TEST(Statistics, HalfWidthIsTheWiderSideOverTheMedian) {
  median_interval lopsided;
  lopsided.n = 9;
  lopsided.median = -2.0;
  lopsided.low = -2.5;
  lopsided.high = -1.0;
  EXPECT_DOUBLE_EQ(half_width_percent(lopsided), 50.0);
  lopsided.median = 0.0;
  EXPECT_TRUE(std::isinf(half_width_percent(lopsided)));
}

median_interval spanning(double low, double high) {
  median_interval interval;
  interval.n = 10;
  interval.low = low;
  interval.high = high;
  interval.median = (low + high) / 2.0;
  return interval;
}

TEST(Statistics, DisjointOnlyWhenAGapSeparatesThem) {
  EXPECT_TRUE(disjoint(spanning(1.0, 2.0), spanning(2.5, 3.0)));
  EXPECT_TRUE(disjoint(spanning(2.5, 3.0), spanning(1.0, 2.0)));
  EXPECT_FALSE(disjoint(spanning(1.0, 2.0), spanning(1.5, 3.0)));
  EXPECT_FALSE(disjoint(spanning(1.0, 4.0), spanning(2.0, 3.0)));
  EXPECT_FALSE(disjoint(spanning(1.0, 2.0), spanning(2.0, 3.0)));
  EXPECT_FALSE(disjoint(spanning(2.0, 3.0), spanning(1.0, 2.0)));
}

// ---- the low-quantile ratio ----------------------------------------------

// Catches a low-quantile ratio that claims more than its rounds show: the
// quantile taken at the wrong rank or not interpolated, rounds beyond the
// shorter series let in, the bootstrap drawing each side's rounds on its
// own (which breaks the pairing and widens a ratio that is exact round by
// round), an interval that misses the estimate it is reported with, a
// small or broken sample given full confidence, and an interval that holds
// the true ratio less often than it says.
struct low_quantile_case {
  const char* name;
  std::vector<double> numerator;
  std::vector<double> kernel;
  std::size_t n;
  double estimate;  // NaN: no estimate (n = 0)
  double confidence;
  bool zero_width;  // low == high == estimate
};

void PrintTo(const low_quantile_case& c, std::ostream* os) { *os << c.name; }

class low_quantile_table : public testing::TestWithParam<low_quantile_case> {};

TEST_P(low_quantile_table, EstimatesFromTheFastRoundsAndOwnsItsLimits) {
  const low_quantile_case& c = GetParam();
  const median_interval got = low_quantile_ratio(c.numerator, c.kernel);
  EXPECT_EQ(got.n, c.n);
  EXPECT_NEAR(got.confidence, c.confidence, 1e-12);
  if (std::isnan(c.estimate)) {
    EXPECT_EQ(got.median, 0.0);
    EXPECT_TRUE(std::isinf(half_width_percent(got)));
    return;
  }
  EXPECT_DOUBLE_EQ(got.median, c.estimate);
  EXPECT_LE(got.low, got.median);
  EXPECT_GE(got.high, got.median);
  if (c.zero_width) {
    EXPECT_DOUBLE_EQ(got.low, c.estimate);
    EXPECT_DOUBLE_EQ(got.high, c.estimate);
  } else {
    EXPECT_LT(got.low, got.high);
  }
}

std::vector<double> times(double scale, const std::vector<double>& ranks) {
  std::vector<double> out;
  for (const double r : ranks) out.push_back(scale * r);
  return out;
}

const double kNoEstimate = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Statistics, low_quantile_table,
    testing::Values(
        low_quantile_case{"Empty", {}, {}, 0, kNoEstimate, 0.0, false},
        low_quantile_case{"OneRound", {3.0}, {1.5}, 1, 2.0, 0.0, true},
        // (n - 1) p = 1.4: x(2) + 0.4 (x(3) - x(2)) = 24 over a flat 1.
        low_quantile_case{"InterpolatesBetweenRanks",
                          times(10.0, {8, 3, 1, 6, 2, 5, 7, 4}),
                          std::vector<double>(8, 1.0), 8, 24.0, 0.0, false},
        // (n - 1) p = 2 exactly: x(3) of each side, 30 / 3.
        low_quantile_case{"TakesTheExactRank",
                          times(10.0, {11, 2, 9, 4, 1, 6, 7, 8, 5, 10, 3}),
                          {5, 9, 3, 1, 11, 2, 7, 4, 10, 6, 8}, 11, 10.0, 0.95,
                          false},
        // A slow moment confined to the rounds past the kernel's series
        // must not reach its figure.
        low_quantile_case{"IgnoresRoundsTheKernelLacks",
                          {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 9, 9, 9, 9, 9, 9,
                           9, 9, 9, 9, 9, 9, 9, 9, 9},
                          std::vector<double>(11, 1.0), 11, 2.0, 0.95, true},
        low_quantile_case{"EqualTimesGiveAZeroWidthInterval",
                          std::vector<double>(12, 3.0),
                          std::vector<double>(12, 1.5), 12, 2.0, 0.95, true},
        // Below kFewestBootstrapRounds the interval is given, not trusted.
        low_quantile_case{"FewRoundsAreNotFullConfidence", {4, 6, 5, 9, 7},
                          {1, 3, 2, 2, 1}, 5, 4.8 / 1.0, 0.0, false},
        low_quantile_case{"AZeroKernelTimeIsNoMeasurement",
                          std::vector<double>(12, 1.0),
                          {1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1}, 0, kNoEstimate,
                          0.0, false},
        low_quantile_case{"AZeroReferenceTimeIsNoMeasurement",
                          {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
                          std::vector<double>(12, 1.0), 0, kNoEstimate, 0.0,
                          false},
        low_quantile_case{"ANotANumberIsNoMeasurement",
                          std::vector<double>(12, 1.0),
                          {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, kNoEstimate}, 0,
                          kNoEstimate, 0.0, false}),
    [](const testing::TestParamInfo<low_quantile_case>& p) {
      return p.param.name;
    });

// Each side's 20th percentile moves with the machine, but round by round
// the numerator is exactly twice the kernel: a bootstrap that keeps the
// rounds paired finds 2 in every resample; one that draws the sides
// apart spreads the ratio over the whole range of the times.
TEST(Statistics, LowQuantileBootstrapKeepsTheRoundsPaired) {
  std::vector<double> kernel, numerator;
  for (std::size_t r = 0; r < 40; ++r) {
    kernel.push_back(1.0 + static_cast<double>((r * 17) % 40) / 10.0);
    numerator.push_back(2.0 * kernel.back());
  }
  const median_interval got = low_quantile_ratio(numerator, kernel);
  EXPECT_DOUBLE_EQ(got.median, 2.0);
  EXPECT_DOUBLE_EQ(got.low, 2.0);
  EXPECT_DOUBLE_EQ(got.high, 2.0);
  EXPECT_EQ(got.confidence, kConfidenceLevel);
}

TEST(Statistics, LowQuantileIntervalIsTheSameOnEveryCall) {
  const std::vector<double> numerator = {5, 7, 6, 9, 5.5, 8, 6.5, 7.5, 5, 6, 9};
  const std::vector<double> kernel = {2, 3, 2.5, 2, 4, 2.2, 3, 2.1, 2.6, 5, 2};
  const median_interval a = low_quantile_ratio(numerator, kernel);
  const median_interval b = low_quantile_ratio(numerator, kernel);
  EXPECT_EQ(a.low, b.low);
  EXPECT_EQ(a.high, b.high);
  EXPECT_LT(a.low, a.high);
}

// Noise that only adds time: each side is its base time stretched by
// 1 + 0.2 E, E ~ Exp(1), drawn independently, so the true ratio of any
// quantile is the ratio of the bases, 2. Over 200 trials of 20 rounds a
// 95 % interval should miss about 10 times; 25 or more would be a broken
// interval (for an honest one the chance is below 1e-4), and the seed is
// fixed, so the figure never moves. On this noise the low quantile is
// also the tighter figure, the reason it is reported at all.
std::vector<double> stretched(double base, std::size_t n,
                              std::mt19937_64& rng) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double u = static_cast<double>(rng() >> 11) * 0x1.0p-53;
    out.push_back(base * (1.0 - 0.2 * std::log1p(-u)));
  }
  return out;
}

TEST(Statistics, LowQuantileIntervalHoldsTheTrueRatioAtItsRate) {
  std::mt19937_64 rng(2029);
  int held = 0;
  double width = 0.0, median_width = 0.0;
  constexpr int kTrials = 200;
  for (int t = 0; t < kTrials; ++t) {
    const std::vector<double> numerator = stretched(2.0, 20, rng);
    const std::vector<double> kernel = stretched(1.0, 20, rng);
    const median_interval got = low_quantile_ratio(numerator, kernel);
    ASSERT_EQ(got.confidence, kConfidenceLevel);
    held += got.low <= 2.0 && 2.0 <= got.high;
    width += got.high - got.low;
    const median_interval median =
        median_with_interval(per_round_ratios(numerator, kernel));
    median_width += median.high - median.low;
  }
  EXPECT_GE(held, kTrials - 25);
  EXPECT_LT(width, 0.9 * median_width);
}

// Past 200 rounds the resamples thin out: the interval must still be
// there, hold the estimate and narrow with the rounds.
TEST(Statistics, LowQuantileIntervalNarrowsOverLongSweeps) {
  std::mt19937_64 rng(7);
  double previous = std::numeric_limits<double>::infinity();
  for (const std::size_t n : {50u, 500u, 5000u}) {
    // In two statements: the order of a call's arguments is unspecified.
    const std::vector<double> numerator = stretched(2.0, n, rng);
    const median_interval got =
        low_quantile_ratio(numerator, stretched(1.0, n, rng));
    EXPECT_EQ(got.confidence, kConfidenceLevel) << n;
    EXPECT_LT(got.low, got.median) << n;
    EXPECT_GT(got.high, got.median) << n;
    EXPECT_LT(got.high - got.low, previous) << n;
    EXPECT_NEAR(got.median, 2.0, 0.1) << n;
    previous = got.high - got.low;
  }
}

// Catches the point's low-quantile figures drawn from the wrong series,
// the ceiling's counted in their precision where it does not apply, and
// the per-round rule paying the bootstrap it does not use.
TEST(Statistics, ReportedFiguresAddTheLowQuantilesBesideTheMedians) {
  cell_samples cell;
  for (std::size_t r = 0; r < 12; ++r) {
    const double wobble = 1.0 + static_cast<double>((r * 5) % 12) / 100.0;
    cell.reference.push_back(4.0 * wobble);
    cell.static_reference.push_back(3.0 * wobble);
    // A slow baseline round at the top: the fast rounds are exact.
    cell.baseline.push_back(r == 11 ? 50.0 : 6.0);
  }
  const std::vector<double> kernel(12, 1.0);
  const paired_figures rule = pair_with_cell(kernel, cell, true);
  EXPECT_EQ(rule.static_share_q20.n, 0u);
  const paired_figures with_ceiling = reported_figures(kernel, cell, true);
  EXPECT_NEAR(with_ceiling.ceiling_share_q20.median, 4.0 * 1.022, 1e-9);
  EXPECT_NEAR(with_ceiling.static_share_q20.median, 3.0 * 1.022, 1e-9);
  EXPECT_DOUBLE_EQ(with_ceiling.speedup_q20.median, 6.0);
  EXPECT_EQ(with_ceiling.precision_percent, rule.precision_percent);
  EXPECT_DOUBLE_EQ(
      with_ceiling.precision_percent_q20,
      std::max(half_width_percent(with_ceiling.ceiling_share_q20),
               std::max(half_width_percent(with_ceiling.static_share_q20),
                        half_width_percent(with_ceiling.speedup_q20))));
  // Scale the reference alone out of reach: without the ceiling it must
  // not count.
  for (double& t : cell.reference) t = t * t * t;
  const paired_figures without = reported_figures(kernel, cell, false);
  EXPECT_DOUBLE_EQ(without.precision_percent_q20,
                   std::max(half_width_percent(without.static_share_q20),
                            half_width_percent(without.speedup_q20)));
  EXPECT_GT(reported_figures(kernel, cell, true).precision_percent_q20,
            without.precision_percent_q20);
}

// Two levels must be told from noise: a dense spread (one read's rounds
// at 1 GiB, or a slow tail that thins out) is no level, a lone slow round
// or two is a disturbance, and a real step is split where it is, with
// each side's median and rounds, whatever the order the rounds came in.
TEST(Statistics, TwoLevelsOfTimeAreAStepNotASpread) {
  struct level_case {
    const char* what;
    std::vector<double> seconds;
    bool found;
    double fast, slow;
    std::size_t fast_rounds;
  };
  const level_case cases[] = {
      {"a dense spread", {35, 36, 36, 37, 38, 39, 40, 41, 37, 36}, false, 0, 0,
       0},
      {"a tail in small steps", {10, 11, 12, 13, 14.5, 16, 17.5, 19}, false, 0,
       0, 0},
      {"two slow rounds", {17, 17, 18, 17, 30, 17, 31, 17}, false, 0, 0, 0},
      {"a step, interleaved", {30, 17, 17, 31, 17, 30, 18, 29, 17}, true, 17,
       30, 5},
      {"the wider of two steps", {10, 10, 10, 13, 13, 13, 22, 22, 23}, true,
       11.5, 22, 6},
      {"too few rounds", {17, 17, 30, 30, 30}, false, 0, 0, 0},
  };
  for (const level_case& c : cases) {
    const time_levels l = split_levels(c.seconds);
    EXPECT_EQ(l.found, c.found) << c.what;
    if (!c.found || !l.found) continue;
    EXPECT_DOUBLE_EQ(l.fast_seconds, c.fast) << c.what;
    EXPECT_DOUBLE_EQ(l.slow_seconds, c.slow) << c.what;
    EXPECT_EQ(l.fast_rounds, c.fast_rounds) << c.what;
    EXPECT_EQ(l.fast_rounds + l.slow_rounds, c.seconds.size()) << c.what;
  }
}

}  // namespace
}  // namespace parsum

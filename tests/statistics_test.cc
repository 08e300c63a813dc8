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
#include <ostream>
#include <random>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace parsum

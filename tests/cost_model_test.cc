// Catches a cost model that misreads the sizes: a fixed cost taken from
// the memory sizes or left to the largest cache sizes alone, an interval
// that does not hold its own estimate, a bandwidth in the wrong unit or
// fitted with the fixed cost still in it, a regime that is missing treated
// as zeros. Also a break-even at a size where a kernel wins once and then
// loses again, an interval that only straddles 1 counted as a win, and a
// crossing on the wrong side of the two lines.

#include "parsum/sweep/analysis/cost_model.h"
#include "parsum/sweep/analysis/cost_summary.h"
#include "parsum/sweep/output/output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

namespace parsum {
namespace {

constexpr double kFixed = 5e-6;     // seconds
constexpr double kCacheGbps = 400;  // in-cache slope
constexpr double kMemoryGbps = 50;  // the bandwidth to recover
constexpr std::uint64_t kLastInCache = std::uint64_t{32} << 20;  // bytes

// Sizes 2^10 .. 2^28 elements on the two lines, in cache up to 32 MiB;
// each time scaled by its noise factor (cycled), its interval +-3 %.
std::vector<size_sample> synthetic(const std::vector<double>& noise,
                                   double fixed = kFixed) {
  std::vector<size_sample> samples;
  std::size_t i = 0;
  for (unsigned k = 10; k <= 28; ++k, ++i) {
    const std::uint64_t bytes = std::uint64_t{4} << k;
    const bool cached = bytes <= kLastInCache;
    const double gbps = cached ? kCacheGbps : kMemoryGbps;
    const double t = (fixed + static_cast<double>(bytes) / (gbps * 1e9)) *
                     noise[i % noise.size()];
    samples.push_back(
        {bytes, cached ? regime::l3 : regime::memory, t, 0.97 * t, 1.03 * t});
  }
  return samples;
}

TEST(FitCostModel, RecoversExactLines) {
  const cost_fit fit = fit_cost_model(synthetic({1.0}));
  ASSERT_TRUE(fit.has_fixed_cost);
  ASSERT_TRUE(fit.has_bandwidth);
  EXPECT_EQ(fit.cache_points, 14u);
  EXPECT_EQ(fit.memory_points, 5u);
  EXPECT_NEAR(fit.fixed_seconds, kFixed, 1e-9 * kFixed);
  // Every time scaled by 0.97 (1.03) scales the intercept alike.
  EXPECT_NEAR(fit.fixed_low, 0.97 * kFixed, 1e-9 * kFixed);
  EXPECT_NEAR(fit.fixed_high, 1.03 * kFixed, 1e-9 * kFixed);
  EXPECT_NEAR(fit.gb_per_s, kMemoryGbps, 1e-6 * kMemoryGbps);
  EXPECT_LT(fit.residual_percent, 1e-6);
}

TEST(FitCostModel, RecoversNoisyLinesWithinAFewPercent) {
  const std::vector<double> noise = {1.03, 0.97, 1.0,  1.02, 0.98,
                                     0.99, 1.03, 1.01, 0.97};
  const cost_fit fit = fit_cost_model(synthetic(noise));
  ASSERT_TRUE(fit.has_fixed_cost);
  ASSERT_TRUE(fit.has_bandwidth);
  EXPECT_NEAR(fit.fixed_seconds, kFixed, 0.05 * kFixed);
  EXPECT_NEAR(fit.gb_per_s, kMemoryGbps, 0.03 * kMemoryGbps);
  EXPECT_LE(fit.fixed_low, fit.fixed_seconds);
  EXPECT_GE(fit.fixed_high, fit.fixed_seconds);
  EXPECT_LT(fit.fixed_low, fit.fixed_high);
  // The noise shows, and no more than it.
  EXPECT_GT(fit.residual_percent, 0.5);
  EXPECT_LT(fit.residual_percent, 3.0);
}

TEST(FitCostModel, DoesNotLetTheLargestInCacheSizeSetTheFixedCost) {
  // 3 % on the 32 MiB sample is 2.7 us, half the fixed cost: fitted on
  // absolute times, it would move t0 by a few %.
  std::vector<double> noise(19, 1.0);
  noise[13] = 1.03;
  const cost_fit fit = fit_cost_model(synthetic(noise));
  EXPECT_NEAR(fit.fixed_seconds, kFixed, 0.01 * kFixed);
}

TEST(FitCostModel, KeepsTheFixedCostInsideItsInterval) {
  // Through the low ends the line is flatter and its intercept higher than
  // through the medians; through the high ends, lower.
  const std::vector<size_sample> samples = {
      {1000, regime::l1, 2e-6, 1.9e-6, 2.1e-6},
      {2000, regime::l2, 3e-6, 2.0e-6, 4.0e-6}};
  const cost_fit fit = fit_cost_model(samples);
  EXPECT_NEAR(fit.fixed_seconds, 1.0e-6, 1e-12);
  EXPECT_NEAR(fit.fixed_low, 0.2e-6, 1e-12);
  EXPECT_NEAR(fit.fixed_high, 1.8e-6, 1e-12);
}

TEST(FitCostModel, ClampsANegativeInterceptAtZero) {
  // A convex in-cache curve puts the straight line's intercept below 0.
  std::vector<size_sample> samples;
  for (const auto& [bytes, t] :
       {std::pair{1000, 1e-7}, std::pair{2000, 1e-6}, std::pair{4000, 4e-6}}) {
    samples.push_back(
        {static_cast<std::uint64_t>(bytes), regime::l2, t, 0.9 * t, 1.1 * t});
  }
  const cost_fit fit = fit_cost_model(samples);
  ASSERT_TRUE(fit.has_fixed_cost);
  EXPECT_EQ(fit.fixed_seconds, 0.0);
  EXPECT_EQ(fit.fixed_low, 0.0);
  EXPECT_GE(fit.fixed_high, 0.0);
  EXPECT_FALSE(fit.has_bandwidth);
}

TEST(FitCostModel, TakesOneInCacheSizeOnTheMemoryLine) {
  // All on t = t0 + n / B: the line through the one in-cache sample that
  // fits the memory samples is that line.
  std::vector<size_sample> samples;
  for (unsigned k = 20; k <= 28; k += 2) {
    const std::uint64_t bytes = std::uint64_t{1} << k;
    const double t = kFixed + static_cast<double>(bytes) / (kMemoryGbps * 1e9);
    samples.push_back(
        {bytes, k == 20 ? regime::l3 : regime::memory, t, 0.98 * t, 1.02 * t});
  }
  const cost_fit fit = fit_cost_model(samples);
  ASSERT_TRUE(fit.has_fixed_cost);
  ASSERT_TRUE(fit.has_bandwidth);
  EXPECT_EQ(fit.cache_points, 1u);
  EXPECT_NEAR(fit.fixed_seconds, kFixed, 1e-6 * kFixed);
  EXPECT_NEAR(fit.gb_per_s, kMemoryGbps, 1e-6 * kMemoryGbps);
  EXPECT_NEAR(fit.fixed_low, 0.98 * kFixed, 1e-6 * kFixed);
  EXPECT_NEAR(fit.fixed_high, 1.02 * kFixed, 1e-6 * kFixed);
}

TEST(FitCostModel, LeavesOutWhatARegimeDoesNotShow) {
  const std::vector<size_sample> all = synthetic({1.0}, 0.0);
  std::vector<size_sample> cache, memory;
  for (const size_sample& s : all) {
    (s.where == regime::memory ? memory : cache).push_back(s);
  }

  const cost_fit memory_only = fit_cost_model(memory);
  EXPECT_FALSE(memory_only.has_fixed_cost);
  EXPECT_EQ(memory_only.fixed_seconds, 0.0);
  ASSERT_TRUE(memory_only.has_bandwidth);
  EXPECT_NEAR(memory_only.gb_per_s, kMemoryGbps, 1e-6 * kMemoryGbps);
  EXPECT_EQ(memory_only.cache_points, 0u);

  const cost_fit cache_only = fit_cost_model(cache);
  EXPECT_TRUE(cache_only.has_fixed_cost);
  EXPECT_FALSE(cache_only.has_bandwidth);
  EXPECT_EQ(cache_only.gb_per_s, 0.0);
  EXPECT_EQ(cache_only.memory_points, 0u);

  // One in-cache sample and nothing else: its time is the fixed cost.
  const std::vector<size_sample> one = {{4096, regime::l1, 2e-6, 1e-6, 3e-6}};
  const cost_fit single = fit_cost_model(one);
  EXPECT_TRUE(single.has_fixed_cost);
  EXPECT_EQ(single.fixed_seconds, 2e-6);
  EXPECT_EQ(single.fixed_low, 1e-6);
  EXPECT_EQ(single.fixed_high, 3e-6);
  EXPECT_EQ(single.residual_percent, 0.0);

  // Memory times that do not grow with the size give no bandwidth.
  const std::vector<size_sample> flat = {
      {std::uint64_t{1} << 28, regime::memory, 2e-3, 2e-3, 2e-3},
      {std::uint64_t{1} << 29, regime::memory, 1e-3, 1e-3, 1e-3}};
  const std::vector<size_sample> with_cache = {
      {4096, regime::l1, 3e-3, 3e-3, 3e-3}, flat[0], flat[1]};
  EXPECT_FALSE(fit_cost_model(with_cache).has_bandwidth);

  const cost_fit none = fit_cost_model({});
  EXPECT_FALSE(none.has_fixed_cost);
  EXPECT_FALSE(none.has_bandwidth);
  EXPECT_EQ(none.residual_percent, 0.0);
}

median_interval speedup_of(double low) {
  return {9, low + 0.1, low, low + 0.2, 0.96};
}

struct break_even_case {
  std::vector<double> lows;  // of the speedup, per size
  break_even::kind what;
  std::uint64_t elements;
};

TEST(MeasuredBreakEven, IsTheSizeFromWhichTheKernelWinsForGood) {
  const std::vector<std::uint64_t> sizes = {1000, 2000, 4000, 8000, 16000};
  const std::vector<break_even_case> cases = {
      {{0.2, 0.4, 0.6, 0.8, 0.95}, break_even::kind::never, 0},
      {{1.1, 1.2, 1.5, 2.0, 3.0}, break_even::kind::always, 1000},
      {{0.5, 0.8, 1.2, 1.5, 2.0}, break_even::kind::at, 4000},
      // Wins at 2000, falls back at 4000, wins for good from 8000.
      {{0.5, 1.2, 0.9, 1.1, 1.3}, break_even::kind::at, 8000},
      // Wins below, loses at the largest size.
      {{1.2, 1.3, 1.4, 1.5, 0.9}, break_even::kind::never, 0},
      // A low end at 1 (the median above it) is no win.
      {{0.5, 1.0, 1.01, 1.2, 1.3}, break_even::kind::at, 4000},
  };
  for (const break_even_case& c : cases) {
    std::vector<median_interval> speedup;
    for (double low : c.lows) speedup.push_back(speedup_of(low));
    const break_even b = measured_break_even(sizes, speedup);
    EXPECT_EQ(b.what, c.what) << testing::PrintToString(c.lows);
    EXPECT_EQ(b.elements, c.elements) << testing::PrintToString(c.lows);
  }
  EXPECT_EQ(measured_break_even({}, {}).what, break_even::kind::never);
}

cost_fit line(double fixed_seconds, double gb_per_s) {
  cost_fit fit;
  fit.has_fixed_cost = fit.has_bandwidth = true;
  fit.fixed_seconds = fit.fixed_low = fit.fixed_high = fixed_seconds;
  fit.gb_per_s = gb_per_s;
  return fit;
}

TEST(ModelCrossingBytes, IsWhereTheKernelsLineDropsBelowTheSums) {
  // 20 us + n / 100 GB/s against 2 us + n / 20 GB/s: equal at n where
  // 18e-6 = n (1 / 20e9 - 1 / 100e9) = n * 4e-11.
  const cost_fit kernel = line(20e-6, 100), sum = line(2e-6, 20);
  const std::optional<double> at = model_crossing_bytes(kernel, sum);
  ASSERT_TRUE(at.has_value());
  EXPECT_NEAR(*at, 450000.0, 1e-6);

  EXPECT_EQ(model_crossing_bytes(line(1e-6, 100), sum), 0.0);
  EXPECT_EQ(model_crossing_bytes(line(2e-6, 100), sum), 0.0);
  // Never faster at large sizes: no crossing, whatever the fixed costs.
  EXPECT_FALSE(model_crossing_bytes(line(20e-6, 20), sum).has_value());
  EXPECT_FALSE(model_crossing_bytes(line(1e-6, 10), sum).has_value());
  EXPECT_FALSE(model_crossing_bytes(sum, kernel).has_value());

  cost_fit no_bandwidth = kernel;
  no_bandwidth.has_bandwidth = false;
  cost_fit no_fixed = sum;
  no_fixed.has_fixed_cost = false;
  EXPECT_FALSE(model_crossing_bytes(no_bandwidth, sum).has_value());
  EXPECT_FALSE(model_crossing_bytes(kernel, no_fixed).has_value());
}

// A kernel at one thread is the sequential loop plus its overhead: a
// break-even there once read "from 16777216" or "never" beside a model
// crossing. Neither is given at T = 1; at T = 2 a crossing past the largest
// size is marked as the model's alone.
// Kernel "k" against a sum of no fixed cost at 20 GB/s, at 1 and 2
// threads; the largest size lies in memory when `reach_memory`.
std::vector<cost_summary> costs_of_a_slow_starter(bool reach_memory) {
  const std::vector<std::uint64_t> sizes = {1u << 10, 1u << 14, 1u << 18,
                                            1u << 22};
  std::vector<sweep_cell> cells;
  std::vector<sweep_point> points;
  for (const std::uint32_t threads : {1u, 2u}) {
    for (const std::uint64_t n : sizes) {
      const double bytes = static_cast<double>(n) * 4;
      sweep_cell c;
      c.threads = threads;
      c.elements = n;
      c.sequential_regime =
          n < (1u << 22) || !reach_memory ? regime::l2 : regime::memory;
      // The sum: no fixed cost, 20 GB/s.
      c.baseline = std::vector<double>(8, bytes / 20e9);
      cells.push_back(c);
      sweep_point p;
      p.kernel = "k";
      p.threads = threads;
      p.elements = n;
      p.data_regime = c.sequential_regime;
      // 1 ms of fixed cost, 20.5 GB/s: ahead only beyond ~3 GB.
      p.seconds = std::vector<double>(8, 1e-3 + bytes / 20.5e9);
      const double speedup = c.baseline[0] / p.seconds[0];
      p.speedup = {8, speedup, speedup * 0.99, speedup * 1.01, 0.99};
      points.push_back(p);
    }
  }
  const std::vector<std::string_view> kernels = {"k"};
  return summarise_costs(kernels, points, cells);
}

TEST(SummariseCosts, OneThreadRowsHaveNoBreakEvenAndFarCrossingsAreMarked) {
  const std::vector<cost_summary> costs = costs_of_a_slow_starter(true);
  ASSERT_EQ(costs.size(), 2u);
  EXPECT_EQ(costs[0].threads, 1u);
  EXPECT_FALSE(costs[0].break_even_applies);
  EXPECT_FALSE(costs[0].model_crossing_bytes.has_value());
  EXPECT_EQ(costs[1].threads, 2u);
  EXPECT_TRUE(costs[1].break_even_applies);
  EXPECT_EQ(costs[1].measured.what, break_even::kind::never);
  ASSERT_TRUE(costs[1].model_crossing_bytes.has_value());
  EXPECT_GT(*costs[1].model_crossing_bytes, 4.0 * (1u << 22));
  EXPECT_TRUE(costs[1].crossing_extrapolated);
  EXPECT_TRUE(costs[1].crossing_known);
}

// Without a memory-sized array no bandwidth is fitted: whether the lines
// cross is unknown, which must not read as "never".
TEST(SummariseCosts, NoMemorySizeLeavesTheCrossingUnknown) {
  const std::vector<cost_summary> costs = costs_of_a_slow_starter(false);
  ASSERT_EQ(costs.size(), 2u);
  EXPECT_TRUE(costs[1].break_even_applies);
  EXPECT_FALSE(costs[1].crossing_known);
  EXPECT_FALSE(costs[1].model_crossing_bytes.has_value());
  std::ostringstream csv;
  sweep_outcome o;
  o.costs = costs;
  write_cost_csv(csv, o);
  EXPECT_NE(csv.str().find(",unknown,"), std::string::npos) << csv.str();
}

}  // namespace
}  // namespace parsum

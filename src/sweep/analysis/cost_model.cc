#include "parsum/sweep/analysis/cost_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace parsum {
namespace {

using time_end = double size_sample::*;

double as_double(std::uint64_t n) { return static_cast<double>(n); }

// Relative weight of an in-cache sample: the same for the fits through the
// medians and through either end, so that those fits differ in the times
// only and their intercepts bracket the same estimate.
double weight(const size_sample& s) { return 1.0 / (s.median * s.median); }

// The fixed cost through the `end` times of the samples, before clamping.
double intercept(std::span<const size_sample> cache,
                 std::span<const size_sample> memory, time_end end) {
  double sw = 0, sb = 0, st = 0, sbb = 0, sbt = 0;
  for (const size_sample& s : cache) {
    const double w = weight(s), b = as_double(s.bytes), t = s.*end;
    sw += w;
    sb += w * b;
    st += w * t;
    sbb += w * b * b;
    sbt += w * b * t;
  }
  const double spread = sw * sbb - sb * sb;
  // Relative test: with one byte count the difference is rounding noise
  // on two terms of order 1e30.
  if (spread > 1e-9 * sw * sbb) return (sbb * st - sb * sbt) / spread;
  // One size, (b1, t1): the line through it that fits the memory samples
  // best, t = t1 + c (b - b1) with c minimising sum (t1 + c (b - b1) - t)^2.
  const double b1 = sb / sw, t1 = st / sw;
  double num = 0, den = 0;
  for (const size_sample& s : memory) {
    const double db = as_double(s.bytes) - b1;
    num += db * (s.*end - t1);
    den += db * db;
  }
  if (!(den > 0)) return t1;
  return t1 - num / den * b1;
}

// Least-squares slope of (t - t0) against bytes through the origin, each
// sample weighted by `weigh`.
template <typename Weigh>
double slope_at(std::span<const size_sample> samples, double t0, Weigh weigh) {
  double num = 0, den = 0;
  for (const size_sample& s : samples) {
    const double w = weigh(s), b = as_double(s.bytes);
    num += w * b * (s.median - t0);
    den += w * b * b;
  }
  return den > 0 ? num / den : 0.0;
}

}  // namespace

cost_fit fit_cost_model(std::span<const size_sample> samples) {
  std::vector<size_sample> cache, memory;
  for (const size_sample& s : samples) {
    if (!(s.median > 0)) continue;
    (s.where == regime::memory ? memory : cache).push_back(s);
  }
  cost_fit fit;
  fit.cache_points = cache.size();
  fit.memory_points = memory.size();

  double t0 = 0.0;
  double cache_slope = 0.0;
  if (!cache.empty()) {
    fit.has_fixed_cost = true;
    t0 = std::max(0.0, intercept(cache, memory, &size_sample::median));
    const double a = std::max(0.0, intercept(cache, memory, &size_sample::low));
    const double b =
        std::max(0.0, intercept(cache, memory, &size_sample::high));
    fit.fixed_seconds = t0;
    fit.fixed_low = std::min({a, b, t0});
    fit.fixed_high = std::max({a, b, t0});
    cache_slope = slope_at(cache, t0, weight);
  }
  double memory_slope = 0.0;
  if (!memory.empty()) {
    memory_slope = slope_at(memory, t0, [](const size_sample&) { return 1.0; });
    if (memory_slope > 0) {
      fit.has_bandwidth = true;
      fit.gb_per_s = 1.0 / memory_slope / 1e9;
    }
  }

  double sum_squares = 0.0;
  for (const auto& [group, slope] :
       {std::pair{&cache, cache_slope}, std::pair{&memory, memory_slope}}) {
    for (const size_sample& s : *group) {
      const double model = t0 + slope * as_double(s.bytes);
      const double relative = (model - s.median) / s.median;
      sum_squares += relative * relative;
    }
  }
  const std::size_t n = cache.size() + memory.size();
  if (n > 0) {
    fit.residual_percent =
        100.0 * std::sqrt(sum_squares / static_cast<double>(n));
  }
  return fit;
}

break_even measured_break_even(std::span<const std::uint64_t> elements,
                               std::span<const median_interval> speedup) {
  std::size_t i = std::min(elements.size(), speedup.size());
  const std::size_t n = i;
  // Walk down from the largest size while the kernel keeps winning: a size
  // where it wins once but loses further up is no break-even.
  while (i > 0 && speedup[i - 1].low > 1.0) --i;
  if (i == n) return {break_even::kind::never, 0};
  return {i == 0 ? break_even::kind::always : break_even::kind::at,
          elements[i]};
}

std::optional<double> model_crossing_bytes(const cost_fit& kernel,
                                           const cost_fit& sequential) {
  if (!kernel.has_fixed_cost || !kernel.has_bandwidth ||
      !sequential.has_fixed_cost || !sequential.has_bandwidth) {
    return std::nullopt;
  }
  if (!(kernel.gb_per_s > sequential.gb_per_s)) return std::nullopt;
  const double extra = kernel.fixed_seconds - sequential.fixed_seconds;
  if (extra <= 0) return 0.0;
  const double saved_per_byte =
      1.0 / (sequential.gb_per_s * 1e9) - 1.0 / (kernel.gb_per_s * 1e9);
  return extra / saved_per_byte;
}

}  // namespace parsum

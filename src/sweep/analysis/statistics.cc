#include "parsum/sweep/analysis/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace parsum {

namespace {

double sorted_median(const std::vector<double>& sorted) {
  const std::size_t n = sorted.size();
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

// The sample quantile at p of `values`, which it reorders: the order
// statistics around (n - 1) p, interpolated linearly. Selection, not a
// sort, since the bootstrap takes thousands of them.
double quantile_in_place(std::vector<double>& values, double p) {
  const double h = static_cast<double>(values.size() - 1) * p;
  const auto below = static_cast<std::size_t>(std::floor(h));
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(below);
  std::nth_element(values.begin(), at, values.end());
  const double low = *at;
  if (below + 1 >= values.size()) return low;
  const double high = *std::min_element(at + 1, values.end());
  return low + (h - static_cast<double>(below)) * (high - low);
}

// splitmix64: a generator whose output is fixed by its definition, unlike
// the standard distributions, so the interval is the same on every
// library.
struct resample_source {
  std::uint64_t state = 0x5eed2029u;
  std::size_t below(std::size_t n) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    const double unit = static_cast<double>(z >> 11) * 0x1.0p-53;
    return std::min(n - 1,
                    static_cast<std::size_t>(unit * static_cast<double>(n)));
  }
};

bool usable_times(const std::vector<double>& seconds, std::size_t n) {
  return std::all_of(seconds.begin(),
                     seconds.begin() + static_cast<std::ptrdiff_t>(n),
                     [](double t) { return std::isfinite(t) && t > 0.0; });
}

}  // namespace

timing_summary summarise(std::vector<double> seconds) {
  if (seconds.empty()) return {};
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front(), sorted_median(seconds), seconds.back()};
}

median_interval median_with_interval(std::vector<double> sample, double level) {
  median_interval result;
  result.n = sample.size();
  if (sample.empty()) return result;
  std::sort(sample.begin(), sample.end());
  const std::size_t n = sample.size();
  result.median = sorted_median(sample);

  // The pair x(j), x(n+1-j) covers the median with probability
  // 1 - 2 P(B <= j-1), which only falls as j grows: walk j upwards and keep
  // the last one that still reaches the level. The terms of Binomial(n, 1/2)
  // are built in log space from the ratio p(i+1)/p(i) = (n-i)/(i+1), since
  // 2^-n underflows long before n reaches the rounds a long sweep collects;
  // the terms that do underflow are below 1e-300 and cannot move the tail.
  // When even j = 1 falls short, [min, max] is still reported, with its own
  // coverage 1 - 2^(1-n) telling the reader how far short.
  const double nd = static_cast<double>(n);
  const std::size_t j_max = (n + 1) / 2;  // Keeps x(j) at or below x(n+1-j).
  double log_pmf = -nd * std::log(2.0);   // log P(B = j - 1).
  double tail = std::exp(log_pmf);        // P(B <= j - 1).
  std::size_t j = 1;
  double coverage = 1.0 - 2.0 * tail;
  while (j < j_max) {
    const double i = static_cast<double>(j - 1);
    log_pmf += std::log((nd - i) / (i + 1.0));
    const double next = 1.0 - 2.0 * (tail + std::exp(log_pmf));
    if (!(next >= level)) break;
    tail += std::exp(log_pmf);
    coverage = next;
    ++j;
  }
  result.low = sample[j - 1];
  result.high = sample[n - j];
  result.confidence = coverage;
  return result;
}

double half_width_percent(const median_interval& interval) {
  if (interval.n == 0 || interval.median == 0.0) {
    return std::numeric_limits<double>::infinity();
  }
  const double half =
      std::max(interval.median - interval.low, interval.high - interval.median);
  return half / std::abs(interval.median) * 100.0;
}

bool disjoint(const median_interval& a, const median_interval& b) {
  // An empty sample is evidence of nothing, so it differs from nothing.
  if (a.n == 0 || b.n == 0) return false;
  return a.high < b.low || b.high < a.low;
}

bool at_full_confidence(double confidence) {
  return confidence >= kConfidenceLevel - 1e-9;
}

std::vector<double> per_round_ratios(const std::vector<double>& numerator,
                                     const std::vector<double>& kernel) {
  std::vector<double> out;
  out.reserve(kernel.size());
  for (std::size_t r = 0; r < kernel.size() && r < numerator.size(); ++r) {
    out.push_back(numerator[r] / kernel[r]);
  }
  return out;
}

median_interval low_quantile_ratio(const std::vector<double>& numerator,
                                   const std::vector<double>& kernel, double p,
                                   double level) {
  const std::size_t n = std::min(numerator.size(), kernel.size());
  if (n == 0 || !usable_times(numerator, n) || !usable_times(kernel, n)) {
    return {};
  }
  std::vector<double> top(numerator.begin(),
                          numerator.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<double> bottom(kernel.begin(),
                             kernel.begin() + static_cast<std::ptrdiff_t>(n));
  median_interval result;
  result.n = n;
  result.median = quantile_in_place(top, p) / quantile_in_place(bottom, p);
  result.low = result.high = result.median;
  if (n == 1) return result;

  resample_source source;
  std::vector<double> ratios(
      std::clamp(kBootstrapDraws / n, kFewestResamples, kBootstrapResamples));
  for (double& ratio : ratios) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = source.below(n);
      top[i] = numerator[r];
      bottom[i] = kernel[r];
    }
    ratio = quantile_in_place(top, p) / quantile_in_place(bottom, p);
  }
  const double tail = (1.0 - level) / 2.0;
  result.low = quantile_in_place(ratios, tail);
  result.high = quantile_in_place(ratios, 1.0 - tail);
  // The estimate can sit outside its percentile interval when the
  // resamples are few and lumpy; the interval then reaches to it, so that
  // it always holds the figure it is reported with.
  result.low = std::min(result.low, result.median);
  result.high = std::max(result.high, result.median);
  result.confidence = n >= kFewestBootstrapRounds ? level : 0.0;
  return result;
}

time_levels split_levels(std::vector<double> seconds) {
  time_levels levels;
  if (seconds.size() < 2 * kLevelRounds) return levels;
  std::sort(seconds.begin(), seconds.end());
  std::size_t split = 0;
  double widest = kLevelStep;
  for (std::size_t i = kLevelRounds; i + kLevelRounds <= seconds.size(); ++i) {
    if (!(seconds[i - 1] > 0.0)) continue;
    const double step = seconds[i] / seconds[i - 1];
    if (step >= widest) {
      widest = step;
      split = i;
    }
  }
  if (split == 0) return levels;
  auto median_of = [](auto begin, auto end) {
    const auto n = end - begin;
    return n % 2 == 1 ? begin[n / 2] : (begin[n / 2 - 1] + begin[n / 2]) / 2;
  };
  const auto at = seconds.begin() + static_cast<std::ptrdiff_t>(split);
  levels.found = true;
  levels.fast_seconds = median_of(seconds.begin(), at);
  levels.slow_seconds = median_of(at, seconds.end());
  levels.fast_rounds = split;
  levels.slow_rounds = seconds.size() - split;
  return levels;
}

}  // namespace parsum

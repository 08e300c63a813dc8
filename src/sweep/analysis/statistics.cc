#include "parsum/sweep/analysis/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace parsum {

namespace {

double sorted_median(const std::vector<double>& sorted) {
  const std::size_t n = sorted.size();
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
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

}  // namespace parsum

/*
 * Condenses a sweep's points into one summary per stretch of consecutive points sharing a kernel
 * and thread count. Baseline samples are grouped by thread count first, so each summary's fitted
 * cost model can be set against the sequential one at the same count. Points must arrive grouped:
 * a pair that reappears later gets a second summary.
 */
#include "parsum/sweep/cost_summary.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace parsum {
namespace {

size_sample sample_of(std::uint64_t elements, regime where,
                      const std::vector<double>& seconds) {
  const median_interval m = median_with_interval(seconds);
  return {elements * sizeof(std::uint32_t), where, m.median, m.low, m.high};
}

}  // namespace

std::vector<cost_summary> summarise_costs(const sweep_results& results) {
  // The sequential sum per thread count, from the baseline of each cell.
  std::map<std::uint32_t, std::vector<size_sample>> sequential;
  for (const sweep_count& c : results.counts) {
    if (c.probe) continue;
    sequential[c.threads].push_back(
        sample_of(c.elements, c.sequential_where, c.baseline));
  }

  std::vector<cost_summary> summaries;
  // No increment here: the inner loop moves i past the group, and its first pass matches by
  // construction, so the loop advances.
  for (std::size_t i = 0; i < results.points.size();) {
    const sweep_point& first = results.points[i];
    cost_summary s;
    s.kernel = first.kernel;
    s.threads = first.threads;
    std::vector<size_sample> samples;
    std::vector<std::uint64_t> sizes;
    std::vector<median_interval> speedups;
    for (; i < results.points.size() &&
           results.points[i].kernel == s.kernel &&
           results.points[i].threads == s.threads;
         ++i) {
      const sweep_point& p = results.points[i];
      // Tested before probes are skipped, so a probe of this size supplies the direct cost yet
      // stays out of the fit.
      if (p.elements == kDirectFixedCostElements) {
        s.has_direct = true;
        s.direct = median_with_interval(p.seconds);
      }
      if (p.probe) continue;
      samples.push_back(sample_of(p.elements, p.where, p.seconds));
      sizes.push_back(p.elements);
      speedups.push_back(p.speedup);
    }
    s.fit = fit_cost_model(samples);
    s.measured = measured_break_even(sizes, speedups);
    s.model_crossing_bytes =
        model_crossing_bytes(s.fit, fit_cost_model(sequential[s.threads]));
    if (s.has_direct && s.fit.has_fixed_cost) {
      const bool overlap = s.fit.fixed_low <= s.direct.high &&
                           s.direct.low <= s.fit.fixed_high;
      // 20 %, and never less than 0.1 us: below that both are the cost of
      // a function call and the difference is noise.
      const bool close = std::abs(s.fit.fixed_seconds - s.direct.median) <=
                         std::max(0.2 * s.direct.median, 1e-7);
      // Without overlap, a direct median of 2 us tolerates a gap of 0.4 us; one of 0.3 us
      // tolerates 0.1, not 0.06.
      s.fixed_cost_agrees = overlap || close;
    }
    summaries.push_back(s);
  }
  return summaries;
}

}  // namespace parsum

/*
 * Sets a kernel's times against the series its cell recorded in the same rounds, and judges from
 * the ratios whether the kernel was measured precisely enough. pair_with_cell makes the figures
 * that both the stopping rule and the report rest on; reported_figures adds low-quantile ones for
 * the report. Everything pairs by round index, so the series must stay in round order.
 */
#include "parsum/sweep/analysis/paired.h"

#include <algorithm>

namespace parsum {

paired_figures pair_with_cell(const std::vector<double>& kernel_seconds,
                              const cell_samples& cell, bool ceiling_applies) {
  paired_figures f;
  f.ceiling_share =
      median_with_interval(per_round_ratios(cell.reference, kernel_seconds));
  f.static_share = median_with_interval(
      per_round_ratios(cell.static_reference, kernel_seconds));
  f.speedup =
      median_with_interval(per_round_ratios(cell.baseline, kernel_seconds));
  // The widest interval decides, so a target is met only when each counted figure meets it. Half
  // widths of 1.2 and 0.8 % give 1.2.
  f.precision_percent = std::max(half_width_percent(f.static_share),
                                 half_width_percent(f.speedup));
  // The ceiling share is computed in any case; only its width is ignored where the ceiling does
  // not apply.
  if (ceiling_applies) {
    f.precision_percent =
        std::max(f.precision_percent, half_width_percent(f.ceiling_share));
  }
  return f;
}

paired_figures reported_figures(const std::vector<double>& kernel_seconds,
                                const cell_samples& cell,
                                bool ceiling_applies) {
  paired_figures f = pair_with_cell(kernel_seconds, cell, ceiling_applies);
  f.ceiling_share_q20 = low_quantile_ratio(cell.reference, kernel_seconds);
  f.static_share_q20 =
      low_quantile_ratio(cell.static_reference, kernel_seconds);
  f.speedup_q20 = low_quantile_ratio(cell.baseline, kernel_seconds);
  // Reported only: reached_precision does not read the low-quantile precision.
  f.precision_percent_q20 = std::max(half_width_percent(f.static_share_q20),
                                     half_width_percent(f.speedup_q20));
  if (ceiling_applies) {
    f.precision_percent_q20 = std::max(
        f.precision_percent_q20, half_width_percent(f.ceiling_share_q20));
  }
  return f;
}

std::vector<double> design_limit_seconds(std::size_t rounds,
                                         const cell_samples& cell,
                                         start_cost start) {
  const std::vector<double>* starts = start_series(cell, start);
  // A kernel with no start series has no such limit, which an empty result says.
  if (starts == nullptr) return {};
  std::vector<double> limit;
  for (std::size_t r = 0;
       r < rounds && r < starts->size() && r < cell.static_reference.size();
       ++r) {
    // Start and loop of the same round are added, up to the end of the shortest series: 2 µs and
    // 10 µs give a limit of 12 µs.
    limit.push_back((*starts)[r] + cell.static_reference[r]);
  }
  return limit;
}

median_interval design_limit_share(const std::vector<double>& kernel_seconds,
                                   const cell_samples& cell,
                                   start_cost start) {
  const std::vector<double> limit =
      design_limit_seconds(kernel_seconds.size(), cell, start);
  // The default interval tells the caller that no design limit applies.
  if (limit.empty()) return {};
  return median_with_interval(per_round_ratios(limit, kernel_seconds));
}

bool reached_precision(const paired_figures& figures, double target) {
  // A target of 0 or less is never reached, so a rule built on it never stops a kernel early.
  return target > 0.0 && at_full_confidence(figures.ceiling_share.confidence) &&
         at_full_confidence(figures.speedup.confidence) &&
         figures.precision_percent <= target;
}

converged_rule precision_reached(double target, ceiling_rule ceiling_applies) {
  return
      [target, applies = std::move(ceiling_applies)](
          const named_kernel& kernel, const std::vector<double>& kernel_seconds,
          const cell_samples& cell) {
        // With no ceiling rule given the ceiling counts everywhere, the stricter choice. The
        // lambda owns its copies of target and rule, so it can outlive this call.
        const bool ceiling = !applies || applies(kernel, cell);
        return reached_precision(pair_with_cell(kernel_seconds, cell, ceiling),
                                 target);
      };
}

}  // namespace parsum

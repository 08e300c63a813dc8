#include "parsum/sweep/analysis/paired.h"

#include <algorithm>

namespace parsum {

std::vector<double> per_round_ratios(const std::vector<double>& numerator,
                                     const std::vector<double>& kernel) {
  std::vector<double> out;
  out.reserve(kernel.size());
  for (std::size_t r = 0; r < kernel.size() && r < numerator.size(); ++r) {
    out.push_back(numerator[r] / kernel[r]);
  }
  return out;
}

paired_figures pair_with_cell(const std::vector<double>& kernel_seconds,
                              const cell_samples& cell, bool ceiling_applies) {
  paired_figures f;
  f.ceiling_share =
      median_with_interval(per_round_ratios(cell.reference, kernel_seconds));
  f.static_share = median_with_interval(
      per_round_ratios(cell.static_reference, kernel_seconds));
  f.speedup =
      median_with_interval(per_round_ratios(cell.baseline, kernel_seconds));
  f.precision_percent = std::max(half_width_percent(f.static_share),
                                 half_width_percent(f.speedup));
  if (ceiling_applies) {
    f.precision_percent =
        std::max(f.precision_percent, half_width_percent(f.ceiling_share));
  }
  return f;
}

bool reached_precision(const paired_figures& figures, double target) {
  return target > 0.0 && figures.ceiling_share.confidence >= 0.95 &&
         figures.speedup.confidence >= 0.95 &&
         figures.precision_percent <= target;
}

}  // namespace parsum

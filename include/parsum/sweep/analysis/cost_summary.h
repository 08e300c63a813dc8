#ifndef PARSUM_SWEEP_ANALYSIS_COST_SUMMARY_H_
#define PARSUM_SWEEP_ANALYSIS_COST_SUMMARY_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/sweep/analysis/cost_model.h"
#include "parsum/sweep/analysis/points.h"

namespace parsum {

// What one kernel costs at one thread count, over the sizes of a sweep.
struct cost_summary {
  std::string_view kernel;
  std::uint32_t threads = 0;
  cost_fit fit;  // over the reported sizes (the probe aside)
  // The fixed cost timed directly: the time per call on
  // kDirectFixedCostElements elements.
  bool has_direct = false;
  median_interval direct;  // seconds
  // The fitted t0 agrees with the direct one: their intervals overlap, or
  // they are within 20 % (or 0.1 us) of each other.
  bool fixed_cost_agrees = false;
  // For a kernel that starts its threads in every call: the start part of
  // its design limit at this count (the thread start, or the barrier
  // skeleton), over every round of every size, to set beside t0.
  bool has_start = false;
  median_interval start;  // seconds
  // Whether a break-even means anything here: not for the sequential
  // kernel, and not at one thread, where a parallel kernel is the
  // sequential loop plus its overhead and can only tie or lose.
  bool break_even_applies = false;
  break_even measured;  // against the sequential sum at each size
  // Both models have a fixed cost and a bandwidth (a memory size was
  // measured), so whether their lines cross is known; without it
  // model_crossing_bytes is empty for want of a fit, not because they
  // never cross.
  bool crossing_known = false;
  std::optional<double> model_crossing_bytes;
  // The crossing lies beyond the largest size measured: the model says so,
  // no measurement does.
  bool crossing_extrapolated = false;
};

// "never", "always", "from": how the CSV and the JSON name a measured
// break-even's kind.
const char* break_even_name(break_even::kind what);

// A measured break-even for a reader, as the table gives it: "never",
// "always, 1024 (4 KiB)", "1048576 (4 MiB)"; "-" where a break-even does
// not apply.
std::string break_even_text(const cost_summary& c);

// One summary per kernel of `kernels` (in that order) and thread count
// (ascending) that has points. Points of kDirectFixedCostElements give
// `direct`; probe points stay out of the fit. The sequential sum's own
// model, for the crossing, comes from the baseline runs of every cell.
std::vector<cost_summary> summarise_costs(
    std::span<const std::string_view> kernels,
    std::span<const sweep_point> points, std::span<const sweep_cell> cells);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_COST_SUMMARY_H_

#ifndef PARSUM_SWEEP_COST_SUMMARY_H_
#define PARSUM_SWEEP_COST_SUMMARY_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "parsum/sweep/cost_model.h"
#include "parsum/sweep/run.h"

namespace parsum {

// The size at which the fixed cost is timed directly: 4 KiB, read in well
// under a microsecond, so the time is the cost of the call itself.
inline constexpr std::uint64_t kDirectFixedCostElements = 1024;

// What one kernel costs at one thread count, over the sizes of a sweep.
struct cost_summary {
  std::string_view kernel;
  std::uint32_t threads = 0;
  cost_fit fit;  // over the measured sizes (the empty-array probe aside)
  // The fixed cost timed directly: the time per call on 1024 elements.
  bool has_direct = false;
  median_interval direct;  // seconds
  // The fitted t0 agrees with the direct one: their intervals overlap, or
  // they are within 20 % (or 0.1 us) of each other.
  bool fixed_cost_agrees = false;
  break_even measured;  // against the sequential sum at each size
  std::optional<double> model_crossing_bytes;
};

// One summary per kernel and thread count, in the order of the points.
// Points of kDirectFixedCostElements give `direct`; probe points stay out
// of the fit. The sequential sum's own model, for the crossing,
// comes from the baseline runs of every cell.
std::vector<cost_summary> summarise_costs(const sweep_results& results);

}  // namespace parsum

#endif  // PARSUM_SWEEP_COST_SUMMARY_H_

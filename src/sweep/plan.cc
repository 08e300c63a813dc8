#include "parsum/sweep/plan.h"

#include <algorithm>

namespace parsum {

std::vector<std::uint64_t> sweep_plan::measured_sizes() const {
  std::vector<std::uint64_t> all = sizes;
  if (probe_size != 0) {
    all.insert(std::lower_bound(all.begin(), all.end(), probe_size),
               probe_size);
  }
  return all;
}

void add_fixed_cost_probe(sweep_plan& plan) {
  if (plan.sizes.size() > 1 &&
      !std::binary_search(plan.sizes.begin(), plan.sizes.end(),
                          kDirectFixedCostElements)) {
    plan.probe_size = kDirectFixedCostElements;
  }
}

}  // namespace parsum

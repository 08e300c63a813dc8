/*
 * Picks a sweep's default array sizes from the machine's caches, smallest first, with data_size
 * last. A plan of several sizes can also carry a small probe size, kept apart and merged in only
 * when the measured sizes are listed. Both probe steps search the sizes by bisection, so a plan
 * must hold them in ascending order.
 */
#include "parsum/sweep/plan.h"

#include <algorithm>
#include <bit>

#include "parsum/work/data_set.h"

namespace parsum {

std::vector<std::uint64_t> sweep_plan::measured_sizes() const {
  std::vector<std::uint64_t> all = sizes;
  if (probe_size != 0) {
    all.insert(std::lower_bound(all.begin(), all.end(), probe_size),
               probe_size);
  }
  return all;
}

namespace {

// The elements of the largest power-of-two array that fills `bytes` of
// cache to kCacheFillDivisor of it; 0 for an unknown cache.
std::uint64_t cache_elements(std::uint64_t bytes) {
  return std::bit_floor(bytes / kCacheFillDivisor / sizeof(std::uint32_t));
}

}  // namespace

std::vector<std::uint64_t> default_sizes(const cache_sizes& caches,
                                         std::uint64_t llc_total,
                                         std::uint32_t cpus) {
  const bool known = caches.l1d != 0 || caches.l2 != 0 || caches.l3 != 0;
  std::uint64_t small = cache_elements(std::max(caches.l1d, caches.l2));
  std::uint64_t l3 = cache_elements(caches.l3);
  // The largest of three estimates; the last counts one L2 or L1d per CPU, with 0 CPUs taken as 1.
  const std::uint64_t last_level =
      std::max({llc_total, caches.l3,
                std::max(caches.l2, caches.l1d) * std::max(cpus, 1u)});
  std::uint64_t memory =
      std::bit_ceil(last_level * kMemoryOverCache / sizeof(std::uint32_t));
  if (!known) {
    small = kUnknownL2Elements;
    l3 = kUnknownL3Elements;
    memory = kUnknownMemoryElements;
  }
  small = std::max(small, kDirectFixedCostElements * kSizeSpacing);
  std::vector<std::uint64_t> sizes{small};
  for (const std::uint64_t next : {l3, memory}) {
    // A candidate too near either neighbour is dropped, as is the 0 of an unknown L3: if the
    // spacing were 4, 100 after 50 would fail.
    if (next >= sizes.back() * kSizeSpacing &&
        next * kSizeSpacing <= data_size) {
      sizes.push_back(next);
    }
  }
  sizes.push_back(data_size);
  return sizes;
}

std::vector<std::uint64_t> default_sizes(const machine& m) {
  std::vector<int> cpus;
  for (const cpu_info& c : m.topology) cpus.push_back(c.cpu);
  return default_sizes(m.caches, llc_total_bytes(m.topology, cpus),
                       static_cast<std::uint32_t>(cpus.size()));
}

void add_fixed_cost_probe(sweep_plan& plan) {
  // A single size, or one already measured, needs no probe.
  if (plan.sizes.size() > 1 &&
      !std::binary_search(plan.sizes.begin(), plan.sizes.end(),
                          kDirectFixedCostElements)) {
    plan.probe_size = kDirectFixedCostElements;
  }
}

}  // namespace parsum

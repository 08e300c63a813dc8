/*
 * Translates a fixed set of generic event names into perf type and config pairs. One compile-time
 * table feeds both the list of names and the lookup, so every listed name can be looked up.
 * Nothing here asks the machine whether it can count the event.
 */
#include "parsum/counters/events.h"

#include <linux/perf_event.h>

#include <algorithm>
#include <array>

namespace parsum {
namespace {

struct generic_entry {
  std::string_view name;
  std::uint32_t type;
  std::uint64_t config;
};

// Packs the kernel's cache-event config: cache id in the low byte, operation from bit 8, result
// from bit 16. For LLC-load-misses that is 2 | (0 << 8) | (1 << 16) = 0x10002.
constexpr std::uint64_t cache_event(std::uint64_t cache, std::uint64_t op,
                                    std::uint64_t result) {
  return cache | (op << 8) | (result << 16);
}

// The declared size must match the rows: a spare element would be zero-filled and add an empty
// name to kNames.
constexpr std::array<generic_entry, 9> kGeneric{{
    {"cycles", PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES},
    {"instructions", PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS},
    {"branch-misses", PERF_TYPE_HARDWARE, PERF_COUNT_HW_BRANCH_MISSES},
    {"L1-dcache-load-misses", PERF_TYPE_HW_CACHE,
     cache_event(PERF_COUNT_HW_CACHE_L1D, PERF_COUNT_HW_CACHE_OP_READ,
                 PERF_COUNT_HW_CACHE_RESULT_MISS)},
    {"LLC-load-misses", PERF_TYPE_HW_CACHE,
     cache_event(PERF_COUNT_HW_CACHE_LL, PERF_COUNT_HW_CACHE_OP_READ,
                 PERF_COUNT_HW_CACHE_RESULT_MISS)},
    {"task-clock", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK},
    {"context-switches", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES},
    {"cpu-migrations", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_MIGRATIONS},
    {"page-faults", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS},
}};

constexpr std::array<std::string_view, kGeneric.size()> kNames = [] {
  std::array<std::string_view, kGeneric.size()> names{};
  for (std::size_t i = 0; i < kGeneric.size(); ++i) names[i] = kGeneric[i].name;
  return names;
}();

}  // namespace

std::span<const std::string_view> generic_event_names() { return kNames; }

// The match is exact and case-sensitive; an unknown name gives nullopt.
std::optional<counter_event> generic_event(std::string_view name) {
  const auto found =
      std::find_if(kGeneric.begin(), kGeneric.end(),
                   [name](const generic_entry& e) { return e.name == name; });
  if (found == kGeneric.end()) return std::nullopt;
  counter_event event;
  event.name = std::string(found->name);
  event.type = found->type;
  event.config = found->config;
  // Cache events count as hardware as well: LLC-load-misses gives true, task-clock false.
  event.hardware = found->type != PERF_TYPE_SOFTWARE;
  return event;
}

}  // namespace parsum

#ifndef PARSUM_COUNTERS_EVENTS_H_
#define PARSUM_COUNTERS_EVENTS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parsum {

// One event the kernel can count, as perf_event_open takes it. Built from a
// generic name (below) or from a name libpfm4 encodes (named_events.h);
// plain data, read by the counting layer and the exports.
struct counter_event {
  std::string name;  // as the user or the table gave it
  std::uint32_t type = 0;
  std::uint64_t config = 0;
  std::uint64_t config1 = 0;
  std::uint64_t config2 = 0;
  // Takes one of the PMU's counters; software events take none and are
  // never multiplexed.
  bool hardware = true;
};

// perf's names for the events every Linux maps alike, in the order the
// default set counts them: cycles, instructions, branch-misses,
// L1-dcache-load-misses, LLC-load-misses (hardware), then task-clock,
// context-switches, cpu-migrations, page-faults (software).
std::span<const std::string_view> generic_event_names();
std::optional<counter_event> generic_event(std::string_view name);

// The name under which the family table's events are asked for in a list.
inline constexpr std::string_view kTransfersName = "transfers";

}  // namespace parsum

#endif  // PARSUM_COUNTERS_EVENTS_H_

#ifndef PARSUM_COUNTERS_NAMED_EVENTS_H_
#define PARSUM_COUNTERS_NAMED_EVENTS_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/counters/events.h"

namespace parsum {

// Event names beyond the generic ones, through libpfm4, which knows every
// CPU family's event list. Built in only when CMake found libpfm4; without
// it every function here answers "none". libpfm4 is initialised on first
// use; call these from one thread at a time (the command line and the
// set-up before measuring do).

// Whether this build can encode named events at all.
bool named_events_built();

// The core PMU libpfm4 recognised on this CPU.
struct core_pmu {
  std::string name;         // libpfm4's, e.g. "amd64_fam19h_zen4"; "" if none
  std::string description;  // e.g. "AMD64 Fam19h Zen4"
  int counters = 0;         // general-purpose counters
  int fixed_counters = 0;
};
core_pmu detected_core_pmu();

// Encodes `name` (libpfm4's syntax, "EVENT:UMASK:..." or "pmu::EVENT") for
// perf_event_open; nullopt with libpfm4's reason in `why`.
std::optional<counter_event> encode_named_event(std::string_view name,
                                                std::string& why);

// The event names of every PMU libpfm4 found here, for a hint at the
// nearest one; umasks left out.
std::vector<std::string> named_event_names();

// Test seam: forgets libpfm4's state so that the next call initialises it
// again, reading LIBPFM_FORCE_PMU afresh.
void restart_named_events();

// Cache-line transfers from another core's cache, per CPU family: the
// events whose sum the metric is, in libpfm4's names. Where the kernel maps
// no generic last-level-cache event for the family (AMD), `l3_misses` names
// the family's own event that counts L3 misses in its place; empty where
// the generic one works.
struct transfer_recipe {
  std::string_view pmu;     // libpfm4's name for the core PMU
  std::string_view family;  // for people
  std::span<const std::string_view> events;
  std::string_view l3_misses = {};
};
std::span<const transfer_recipe> transfer_recipes();
// The entry for `pmu`, or null.
const transfer_recipe* transfer_recipe_for(std::string_view pmu);

}  // namespace parsum

#endif  // PARSUM_COUNTERS_NAMED_EVENTS_H_

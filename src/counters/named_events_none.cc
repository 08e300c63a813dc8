// named_events.h for a build without libpfm4: only generic events exist.
#include "parsum/counters/named_events.h"

namespace parsum {

bool named_events_built() { return false; }

core_pmu detected_core_pmu() { return {}; }

std::optional<counter_event> encode_named_event(std::string_view,
                                                std::string& why) {
  why = "this build has no libpfm4";
  return std::nullopt;
}

std::vector<std::string> named_event_names() { return {}; }

void restart_named_events() {}

}  // namespace parsum

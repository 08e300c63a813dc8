// libpfm4 behind named_events.h; compiled only when CMake found it.
#include <perfmon/pfmlib_perf_event.h>

#include <cstring>
#include <string>

#include "parsum/counters/named_events.h"

namespace parsum {
namespace {

// Touched only from the one thread that parses options and sets up the
// counting (see the header).
bool g_initialised = false;
// Holds the outcome of the last initialisation; it means something only while g_initialised is
// true.
bool g_usable = false;

// Initialises libpfm4 on first use. The attempt is recorded before its result is known, so a
// failure is remembered and not retried until restart_named_events clears both flags.
bool ready() {
  if (!g_initialised) {
    g_initialised = true;
    g_usable = pfm_initialize() == PFM_SUCCESS;
  }
  return g_usable;
}

bool core_type(pfm_pmu_type_t type) { return type == PFM_PMU_TYPE_CORE; }

// The PMUs libpfm4 finds on this machine, in its order, until `visit`
// returns false.
template <class Visit>
void for_each_present_pmu(Visit visit) {
  int i = 0;
  pfm_for_all_pmus(i) {
    pfm_pmu_info_t info;
    std::memset(&info, 0, sizeof(info));
    // libpfm4 reads size to learn which layout of the struct the caller was built with, so it is
    // set after the zeroing.
    info.size = sizeof(info);
    const auto pmu = static_cast<pfm_pmu_t>(i);
    // The loop runs over every PMU id the library defines, so ids it cannot describe or that are
    // absent here are skipped.
    if (pfm_get_pmu_info(pmu, &info) != PFM_SUCCESS || !info.is_present) {
      continue;
    }
    if (!visit(info)) return;
  }
}

}  // namespace

bool named_events_built() { return true; }

// Takes the first present core PMU and stops there; without one, or without a working libpfm4, the
// result stays default-constructed.
core_pmu detected_core_pmu() {
  core_pmu found;
  if (!ready()) return found;
  for_each_present_pmu([&found](const pfm_pmu_info_t& info) {
    // libpfm4's "perf" pseudo-PMUs are the generic events again.
    if (!core_type(info.type) || std::strncmp(info.name, "perf", 4) == 0) {
      return true;
    }
    found.name = info.name;
    found.description = info.desc != nullptr ? info.desc : "";
    found.counters = info.num_cntrs;
    found.fixed_counters = info.num_fixed_cntrs;
    return false;
  });
  return found;
}

// Writes why only on failure; on success the caller's string is left as it was.
std::optional<counter_event> encode_named_event(std::string_view name,
                                                std::string& why) {
  if (!ready()) {
    why = "libpfm4 did not initialise";
    return std::nullopt;
  }
  perf_event_attr attr;
  std::memset(&attr, 0, sizeof(attr));
  pfm_perf_encode_arg_t arg;
  std::memset(&arg, 0, sizeof(arg));
  arg.size = sizeof(arg);
  arg.attr = &attr;
  // The C call needs a terminated string, which a string_view does not promise.
  const std::string text(name);
  const int status = pfm_get_os_event_encoding(
      text.c_str(), PFM_PLM0 | PFM_PLM3, PFM_OS_PERF_EVENT, &arg);
  if (status != PFM_SUCCESS) {
    why = pfm_strerror(status);
    return std::nullopt;
  }
  // Only the type and config words are taken from attr. The privilege bits that the PLM mask put
  // there are dropped, and counting_attributes sets its own from user_only.
  counter_event event;
  event.name = text;
  event.type = attr.type;
  event.config = attr.config;
  event.config1 = attr.config1;
  event.config2 = attr.config2;
  event.hardware = attr.type != PERF_TYPE_SOFTWARE;
  return event;
}

// Walks every present PMU, not just the core one, and adds no PMU prefix, so the same name can
// appear twice.
std::vector<std::string> named_event_names() {
  std::vector<std::string> names;
  if (!ready()) return names;
  for_each_present_pmu([&names](const pfm_pmu_info_t& info) {
    for (int e = info.first_event; e != -1; e = pfm_get_event_next(e)) {
      pfm_event_info_t event;
      std::memset(&event, 0, sizeof(event));
      event.size = sizeof(event);
      if (pfm_get_event_info(e, PFM_OS_NONE, &event) == PFM_SUCCESS) {
        names.emplace_back(event.name);
      }
    }
    return true;
  });
  return names;
}

void restart_named_events() {
  // Terminates only what was successfully initialised; the next call that needs libpfm4
  // initialises it afresh.
  if (g_initialised && g_usable) pfm_terminate();
  g_initialised = false;
  g_usable = false;
}

}  // namespace parsum

/*
 * Reads the kernel's perf_event_paranoid level as text and checks sysfs for a registered core PMU.
 */
#include "parsum/machine/perf_access.h"

#include <sys/stat.h>

#include <fstream>

namespace parsum {

std::string perf_event_paranoid() {
  std::ifstream in("/proc/sys/kernel/perf_event_paranoid");
  std::string level;
  if (!(in >> level)) return "unknown";
  return level;
}

bool core_pmu_registered() {
  struct stat st {};
  // Hybrid x86 processors register cpu_core instead of cpu.
  return stat("/sys/bus/event_source/devices/cpu", &st) == 0 ||
         stat("/sys/bus/event_source/devices/cpu_core", &st) == 0;
}

}  // namespace parsum

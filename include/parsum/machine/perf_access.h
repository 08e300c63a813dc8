#ifndef PARSUM_MACHINE_PERF_ACCESS_H_
#define PARSUM_MACHINE_PERF_ACCESS_H_

#include <string>

namespace parsum {

// What this machine says about hardware counting, outside perf_event_open
// itself: read from /proc and sysfs each time asked.

// /proc/sys/kernel/perf_event_paranoid as written there ("2", "-1"), or
// "unknown" when it cannot be read.
std::string perf_event_paranoid();

// Whether the kernel registered a core PMU: /sys/bus/event_source/devices/
// cpu (one PMU) or cpu_core (hybrid Intel) exists. A guest without a
// virtual PMU, and a kernel without a driver for the CPU, have neither.
// Hardware events may still be refused (perf_event_paranoid, a seccomp
// filter), but none can open where this is false.
bool core_pmu_registered();

}  // namespace parsum

#endif  // PARSUM_MACHINE_PERF_ACCESS_H_

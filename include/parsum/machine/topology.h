#ifndef PARSUM_MACHINE_TOPOLOGY_H_
#define PARSUM_MACHINE_TOPOLOGY_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parsum {

// One CPU of the affinity mask and where it sits.
struct cpu_info {
  int cpu = 0;
  // Last-level-cache domain: the first CPU of the list sharing its last
  // cache; when that list is unreadable, -1 - the cache's id; failing
  // both, the CPU itself (a domain of its own).
  int llc = 0;
  int core = 0;  // physical core: the first CPU among its thread siblings
  std::uint64_t l3_bytes = 0;  // its L3 data or unified cache; 0 if none
};

// The CPUs of a list in the kernel's format ("0-3,8,10-11", a trailing
// newline allowed), ascending and without repeats; an empty or blank text is
// an empty list. nullopt when the text is not such a list, or names a CPU
// above 65535.
std::optional<std::vector<int>> parse_cpu_list(std::string_view text);

// "0-3,8,10,11": a CPU list with runs of three or more as ranges, in the
// form parse_cpu_list and the kernel read back.
std::string cpu_list_text(const std::vector<int>& cpus);

// The CPUs of the calling thread's affinity mask, ascending, with their
// domains read from sysfs (a CPU whose sysfs entry is missing counts as its
// own domain and core).
std::vector<cpu_info> read_topology();

// The same for `cpus`, from a tree laid out like /sys/devices/system/cpu
// (cpu_dir/cpuN/cache/indexK/{level,type,size,shared_cpu_list,id} and
// cpu_dir/cpuN/topology/thread_siblings_list). The last-level cache is
// index3, or the highest index present when a CPU has no index3.
std::vector<cpu_info> read_topology_at(const std::string& cpu_dir,
                                       std::span<const int> cpus);

// The L3 bytes that `cpus` can fill together: the L3 of each distinct
// last-level domain among them, once. A CPU that is not in `topology`, or
// has no L3, adds nothing.
std::uint64_t llc_total_bytes(std::span<const cpu_info> topology,
                              std::span<const int> cpus);

}  // namespace parsum

#endif  // PARSUM_MACHINE_TOPOLOGY_H_

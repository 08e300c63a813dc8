#ifndef PARSUM_MACHINE_CACHES_H_
#define PARSUM_MACHINE_CACHES_H_

#include <cstdint>
#include <string>

namespace parsum {

// The data caches of one CPU, in bytes; 0 when unknown. l3 is the cache of
// one last-level-cache domain, not of the machine.
struct cache_sizes {
  std::uint64_t l1d = 0;
  std::uint64_t l2 = 0;
  std::uint64_t l3 = 0;
  // Every cache as sysfs names it, instruction caches too: "L1d 32K, L1i
  // 32K, L2 512K, L3 32768K"; "unknown" when none is readable.
  std::string description = "unknown";
};

// CPU 0's caches from cpu_dir/cpu0/cache/index*/ (level, type and size, as
// "32K", "1024K" or "32M"); an instruction cache is not taken for the L1.
// sysfs, not sysconf: under a hypervisor glibc's CPUID-based answer can be
// far off (320 MiB of L3 reported for a 32 MiB one).
cache_sizes read_cache_sizes(const std::string& cpu_dir = "/sys/devices/system/cpu");

}  // namespace parsum

#endif  // PARSUM_MACHINE_CACHES_H_

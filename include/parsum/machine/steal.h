#ifndef PARSUM_MACHINE_STEAL_H_
#define PARSUM_MACHINE_STEAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parsum {

// What the host took from a guest's CPUs: the kernel counts, per CPU, the
// time a virtual CPU was ready to run but the hypervisor ran something
// else ("steal", the eighth column of each cpuN line of /proc/stat). A
// fork-join call that needs all its CPUs at once waits for the one the
// host has taken, so a cell that lost time this way measured the host.
//
// A snapshot is the cumulative counters of every CPU at one moment; the
// steal of an interval is the difference of two snapshots over the CPUs
// that ran it. Bare metal counts no steal: its share is 0.

// One CPU's cumulative time, in clock ticks (USER_HZ).
struct cpu_ticks {
  int cpu = 0;
  std::uint64_t total = 0;  // every column: user ... steal (not guest)
  std::uint64_t steal = 0;
};

struct cpu_snapshot {
  std::vector<cpu_ticks> cpus;  // ascending by cpu, as the kernel lists them
  bool readable = false;
};

// The cpuN lines of a /proc/stat text. Lines that are not cpuN lines are
// skipped; a cpuN line with fewer than eight numbers (a kernel before
// 2.6.11, or a cut line) counts no steal for that CPU. Unreadable: empty.
cpu_snapshot parse_proc_stat(std::string_view text);

// /proc/stat now; not readable where the file is not.
cpu_snapshot read_cpu_snapshot();

// The steal of one interval over a set of CPUs.
struct steal_time {
  double steal_seconds = 0.0;
  double cpu_seconds = 0.0;  // the CPUs' whole time over the interval
  bool known = false;        // both snapshots readable
  // steal / cpu time, 0 when nothing elapsed.
  double share() const {
    return cpu_seconds > 0.0 ? steal_seconds / cpu_seconds : 0.0;
  }
};

// The steal between two snapshots on `cpus` (empty: every CPU of the
// snapshots), with `ticks_per_second` USER_HZ. A CPU missing from either
// snapshot (taken offline) adds nothing; a counter that went backwards
// (a CPU brought back online restarts from zero) adds nothing either.
steal_time steal_between(const cpu_snapshot& before, const cpu_snapshot& after,
                         const std::vector<int>& cpus,
                         double ticks_per_second);

// The same with this system's USER_HZ.
steal_time steal_between(const cpu_snapshot& before, const cpu_snapshot& after,
                         const std::vector<int>& cpus);

// The most steal any one CPU of `cpus` (empty: every CPU) took between two
// snapshots, in seconds; 0 where either is unreadable. A fork-join call
// waits for its slowest CPU, so this, not the sum, is what it lost.
double most_stolen_seconds(const cpu_snapshot& before,
                           const cpu_snapshot& after,
                           const std::vector<int>& cpus);

// The share above which a cell is said to have lost time to the host.
inline constexpr double kStealWarningShare = 0.01;

// "6.1 % of CPUs 0-3" (of every CPU when `cpus` is empty).
std::string steal_text(double share, const std::vector<int>& cpus);

}  // namespace parsum

#endif  // PARSUM_MACHINE_STEAL_H_

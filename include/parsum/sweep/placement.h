#ifndef PARSUM_SWEEP_PLACEMENT_H_
#define PARSUM_SWEEP_PLACEMENT_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parsum {

// How the sweep places thread t of every kernel at a thread count.
//   cores:  the t-th CPU of the process's affinity mask;
//   spread: the same, over a list that goes round-robin over the
//           last-level-cache domains first, then over physical cores, then
//           over the other hardware threads of those cores;
//   none:   nowhere in particular, as the scheduler and the runtimes decide.
enum class pin_mode { cores, spread, none };

// One CPU of the affinity mask and where it sits.
struct cpu_info {
  int cpu = 0;
  int llc = 0;   // last-level-cache domain: the first CPU sharing its L3
  int core = 0;  // physical core: the first CPU among its thread siblings
};

// The CPUs of a list in the kernel's format ("0-3,8,10-11", a trailing
// newline allowed), ascending and without repeats; an empty or blank text is
// an empty list. nullopt when the text is not such a list, or names a CPU
// above 65535.
std::optional<std::vector<int>> parse_cpu_list(std::string_view text);

// The CPUs of the calling thread's affinity mask, ascending, with their
// domains read from sysfs (a CPU whose sysfs entry is missing counts as its
// own domain and core).
std::vector<cpu_info> read_topology();

// The same for `cpus`, from a tree laid out like /sys/devices/system/cpu
// (cpu_dir/cpuN/cache/indexK/shared_cpu_list and
// cpu_dir/cpuN/topology/thread_siblings_list). The last-level cache is
// index3, or the highest index present when a CPU has no index3.
std::vector<cpu_info> read_topology_at(const std::string& cpu_dir,
                                       std::span<const int> cpus);

// The order in which `mode` hands out the CPUs of `mask` (empty for none).
// spread takes the first hardware thread of every core before any second
// one, and within those goes round-robin over the domains (in the order of
// their first CPU), each domain's cores in mask order: with domains of
// unequal size the larger ones fill up last.
std::vector<int> cpu_order(pin_mode mode, std::span<const cpu_info> mask);

// The CPU of each of `threads` threads: order[t], reused in order when
// there are more threads than CPUs. Empty when order is.
std::vector<int> cpus_for_threads(std::span<const int> order,
                                  std::uint32_t threads);

// Pins the calling thread, the threads 0 .. cpus.size()-1 of an OpenMP team
// of cpus.size() threads (the team the kernels get after
// set_num_threads(cpus.size())), and the thread-library kernels' workers
// (set_worker_cpus) to cpus[t]. Returns an empty string, or what failed;
// after a failure nothing stays pinned (as after clear_placement). An empty
// list is clear_placement. Call it from the thread that runs the kernels,
// outside any parallel region.
//
// The OpenMP threads stay put because libgomp (and LLVM's libomp) give the
// threads of every later team of the same size to the same pool threads, in
// thread-number order; a team of another size can bring new threads, which
// is why a sweep calls this again at every count.
std::string apply_placement(std::span<const int> cpus);

// The CPU each thread of an OpenMP team of n threads runs on, by thread
// number (sched_getcpu), and the calling thread's as entry 0. -1 for a
// thread the runtime did not start.
std::vector<int> openmp_team_cpus(std::uint32_t n);

// Undoes apply_placement: the calling thread and the OpenMP pool threads
// get back the mask the calling thread had before the first apply_placement
// since the last clear, and the worker list is cleared.
void clear_placement();

}  // namespace parsum

#endif  // PARSUM_SWEEP_PLACEMENT_H_

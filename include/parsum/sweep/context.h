#ifndef PARSUM_SWEEP_CONTEXT_H_
#define PARSUM_SWEEP_CONTEXT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace parsum {

// What a reader needs to judge a set of numbers, read once before a sweep.
struct machine_context {
  std::string date_utc;  // ISO 8601, e.g. 2026-12-20T23:10:00Z
  std::string version;   // of parsum-sweep
  std::string cpu_model;
  unsigned logical_cpus = 0;       // the hardware concurrency
  std::vector<int> affinity_mask;  // CPUs this process may run on
  std::string caches;              // "L1d 32K, L1i 32K, L2 512K, L3 32768K"
  std::uint64_t memory_total_bytes = 0;
  std::uint64_t memory_available_bytes = 0;
  std::string transparent_hugepages;  // the selected mode, e.g. "madvise"
  std::string kernel_release;
  std::string compiler;
  std::string build_type;
  std::string build_flags;
  // The OpenMP variables set in the environment, in a fixed order.
  std::vector<std::pair<std::string, std::string>> openmp;
};

machine_context read_machine_context();

// "0-3,8,10-11": the compact form of a CPU list.
std::string cpu_list_text(const std::vector<int>& cpus);

// The context as lines for stderr.
std::string describe(const machine_context& context);

// Settings under which the numbers cannot be trusted, one line each: a
// build without optimisation or with sanitizers, OMP_PROC_BIND (it pins the
// initial thread, and the thread-library kernels' workers inherit that
// one-CPU mask).
std::vector<std::string> setting_warnings();

// Bytes of memory the system could give this process now (MemAvailable),
// or 0 when unknown.
std::uint64_t available_memory_bytes();

}  // namespace parsum

#endif  // PARSUM_SWEEP_CONTEXT_H_

#ifndef PARSUM_MACHINE_CONTEXT_H_
#define PARSUM_MACHINE_CONTEXT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "parsum/machine/caches.h"
#include "parsum/machine/topology.h"

namespace parsum {

// What a reader needs to judge a set of numbers.
struct machine_context {
  std::string date_utc;  // ISO 8601, e.g. 2026-12-20T23:10:00Z
  std::string version;   // of parsum-sweep
  std::string cpu_model;
  unsigned logical_cpus = 0;       // the hardware concurrency
  std::vector<int> affinity_mask;  // CPUs this process may run on
  std::string caches;              // cache_sizes::description
  std::uint64_t memory_total_bytes = 0;
  std::uint64_t memory_available_bytes = 0;
  std::string transparent_hugepages;  // the selected mode, e.g. "madvise"
  std::string kernel_release;
  std::string compiler;
  std::string build_type;
  std::string build_flags;
  // The -march the build targets ("native", "baseline" for none, or a CPU
  // name), and the widest vector extension that target compiled in: what
  // the kernels' inner loops can use, whatever the CPU running them has.
  std::string arch;
  std::string vector_extension;  // e.g. "AVX-512F", "AVX2", "SSE2"
  // The OpenMP variables set in the environment, in a fixed order.
  std::vector<std::pair<std::string, std::string>> openmp;
};

machine_context read_machine_context(const cache_sizes& caches);

// The widest of AVX-512F, AVX2, AVX, SSE4.2 and SSE2 that this library was
// compiled for (from the compiler's predefined macros), or "none".
const char* compiled_vector_extension();

// The machine a run measures, read once at its start, before anything is
// pinned: the calling thread's mask is then the process's.
struct machine {
  machine_context context;
  std::vector<cpu_info> topology;  // the affinity mask's CPUs, ascending
  cache_sizes caches;              // CPU 0's
  // The most threads a runtime-divided kernel (TBB's) can run at once,
  // whatever it is asked for; 0 when no such limit is known.
  std::uint32_t runtime_thread_limit = 0;
};

machine read_machine();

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

// This host's name (gethostname), or empty when it cannot be read.
std::string host_name();

}  // namespace parsum

#endif  // PARSUM_MACHINE_CONTEXT_H_

#ifndef PARSUM_SWEEP_CONTEXT_H_
#define PARSUM_SWEEP_CONTEXT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace parsum {

// What a reader needs to judge a set of numbers: CPU model, logical CPUs and
// the affinity mask's count, caches, memory, compiler and flags, and the
// OpenMP settings that change team sizes or placement. Several lines.
std::string machine_context();

// Settings under which the numbers cannot be trusted, one line each: a
// build without optimisation, OMP_PROC_BIND (it pins the initial thread,
// and the thread-library kernels' workers inherit that one-CPU mask).
std::vector<std::string> setting_warnings();

// Bytes of memory the system could give this process now (MemAvailable),
// or 0 when unknown.
std::uint64_t available_memory_bytes();

}  // namespace parsum

#endif  // PARSUM_SWEEP_CONTEXT_H_

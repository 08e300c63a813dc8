#ifndef PARSUM_SWEEP_ANALYSIS_REGIME_H_
#define PARSUM_SWEEP_ANALYSIS_REGIME_H_

#include <cstdint>

#include "parsum/machine/caches.h"
#include "parsum/machine/context.h"
#include "parsum/sweep/measure/samples.h"

namespace parsum {

// Where the data of a call lives while the kernels read it.
enum class regime { l1, l2, l3, memory };

// "L1", "L2", "L3", "memory".
const char* regime_name(regime where);

// The regime of a call that reads `bytes` with `threads` threads (0 counts
// as 1), each of them a contiguous share of at most ceil(bytes / threads):
//   the share fits in a CPU's L1d           -> L1;
//   else the share fits in a CPU's L2       -> L2;
//   else all the bytes fit in llc_total     -> L3;
//   else                                    -> memory.
// "Fits" is <=. A size that is 0 (unknown) is skipped; an unknown
// llc_total falls back to per_cpu.l3, the L3 of one domain.
regime regime_of(std::uint64_t bytes, std::uint32_t threads,
                 const cache_sizes& per_cpu, std::uint64_t llc_total);

// The last-level cache bytes the threads of `cell` can use: those of the
// CPUs the measuring assumed them on (cell_samples::assumed_cpus).
std::uint64_t cell_llc_bytes(const cell_samples& cell, const machine& on);

// The regime of a kernel's calls at `cell`. A sequential kernel reads
// everything on one thread, whatever the count. The run loop and the
// analysis both ask this, so that a point converges on the figures it
// reports.
regime cell_regime(bool sequential, const cell_samples& cell,
                   const machine& on);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_REGIME_H_

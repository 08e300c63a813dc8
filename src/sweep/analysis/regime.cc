/*
 * Sorts a cell's data by the cache level that can hold it: the private levels are tried against
 * one thread's share, the last level against the whole array.
 */
#include "parsum/sweep/analysis/regime.h"

#include "parsum/work/data_set.h"

namespace parsum {

const char* regime_name(regime where) {
  switch (where) {
    case regime::l1:
      return "L1";
    case regime::l2:
      return "L2";
    case regime::l3:
      return "L3";
    case regime::memory:
      return "memory";
  }
  // Reached only by a value that matches no enumerator.
  return "memory";
}

regime regime_of(std::uint64_t bytes, std::uint32_t threads,
                 const cache_sizes& per_cpu, std::uint64_t llc_total) {
  const std::uint64_t t = threads == 0 ? 1 : threads;
  // The largest share decides: the kernels split with a remainder, and the
  // thread holding it is the one that spills first.
  const std::uint64_t share = bytes / t + (bytes % t != 0 ? 1 : 0);
  // A level of size 0 is skipped. With 100 bytes on 3 threads the share is 33 + 1 = 34, so an l1d
  // of 33 is already too small.
  if (per_cpu.l1d != 0 && share <= per_cpu.l1d) return regime::l1;
  if (per_cpu.l2 != 0 && share <= per_cpu.l2) return regime::l2;
  const std::uint64_t llc = llc_total != 0 ? llc_total : per_cpu.l3;
  if (llc != 0 && bytes <= llc) return regime::l3;
  return regime::memory;
}

std::uint64_t cell_llc_bytes(const cell_samples& cell, const machine& on) {
  return llc_total_bytes(on.topology, cell.assumed_cpus);
}

regime cell_regime(bool sequential, const cell_samples& cell,
                   const machine& on) {
  // A sequential kernel has the whole array as its share, whatever the cell's thread count.
  return regime_of(bytes_of(cell.elements), sequential ? 1 : cell.threads,
                   on.caches, cell_llc_bytes(cell, on));
}

}  // namespace parsum

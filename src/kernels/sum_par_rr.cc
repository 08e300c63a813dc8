#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/machine/cpus.h"

namespace parsum {
namespace {

// Words from one slot to the next: 16 puts every slot on its own 64-byte
// line (the 60 bytes after it stay unused), 1 packs 16 slots into a line.
constexpr std::size_t kPaddedStride = 64 / sizeof(std::uint32_t);
constexpr std::size_t kAdjacentStride = 1;

// One slot per thread of the coming team. The processor count alone is not
// enough: OMP_NUM_THREADS or set_num_threads can ask for a larger team, and
// thread t writes slot t. omp_get_max_threads() bounds the size of a team
// opened here without a num_threads clause.
std::size_t slot_count() {
  return static_cast<std::size_t>(
      std::max(openmp_processors(), omp_get_max_threads()));
}

template <std::size_t kStride>
std::uint32_t sum_round_robin(const std::uint32_t* data, std::uint64_t count) {
  const std::size_t slots = slot_count();
  std::vector<std::uint32_t> table(slots * kStride);  // zero-filled
#pragma omp parallel
  {
    const auto team = static_cast<std::uint64_t>(omp_get_num_threads());
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
    // The slot is loaded and stored on every element, as the contention
    // being measured needs: a plain access would let the compiler keep the
    // running sum in a register and store it blindly, leaving the shared
    // line almost uncontended. Relaxed atomics force the load and the store
    // without making them a locked read-modify-write; only this thread
    // touches the slot until the region ends.
    std::atomic_ref<std::uint32_t> slot(table[t * kStride]);
    slot.store(0, std::memory_order_relaxed);
    for (std::uint64_t i = t; i < count; i += team) {
      slot.store(slot.load(std::memory_order_relaxed) + data[i],
                 std::memory_order_relaxed);
    }
  }
  // The end of the region orders every slot store before these reads.
  std::uint32_t total = 0;
  for (std::size_t k = 0; k < slots; ++k) total += table[k * kStride];
  return total;
}

}  // namespace

std::uint32_t sum_par_rr(const std::uint32_t* data, std::uint64_t count) {
  return sum_round_robin<kPaddedStride>(data, count);
}

std::uint32_t sum_par_rr_no_cache(const std::uint32_t* data,
                                  std::uint64_t count) {
  return sum_round_robin<kAdjacentStride>(data, count);
}

}  // namespace parsum

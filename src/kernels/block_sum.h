#ifndef PARSUM_KERNELS_BLOCK_SUM_H_
#define PARSUM_KERNELS_BLOCK_SUM_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace parsum::internal {

// The private inner loop of the sequential sum and of every contiguous-block
// kernel: sums data[begin, end) modulo 2^32. Called once per block, on the
// thread that owns the block; it only reads.
//
// A vector add takes one cycle, so a loop with one vector accumulator adds
// one vector per cycle however many loads the core could issue: with the
// baseline's 16-byte vectors that was half of what one core loads from L1.
// Independent accumulators let the loads, not the add chain, set the pace.
// Integer addition wraps associatively, so the order of the additions does
// not change the sum.

// The widest integer vector the target compiles to.
#if defined(__AVX512F__)
inline constexpr std::size_t kSumVectorBytes = 64;
#elif defined(__AVX2__)
inline constexpr std::size_t kSumVectorBytes = 32;
#else
inline constexpr std::size_t kSumVectorBytes = 16;
#endif
// Four: at two loads a cycle, enough to cover the add's latency twice over.
inline constexpr std::size_t kSumAccumulators = 4;
inline constexpr std::size_t kSumLanes =
    kSumVectorBytes / sizeof(std::uint32_t);
// Elements per loop iteration; fewer than this are summed one by one.
inline constexpr std::uint64_t kSumStep = kSumLanes * kSumAccumulators;

inline std::uint32_t block_sum(const std::uint32_t* data, std::uint64_t begin,
                               std::uint64_t end) {
  using lanes =
      std::uint32_t __attribute__((vector_size(kSumVectorBytes)));
  lanes acc[kSumAccumulators] = {};
  std::uint64_t i = begin;
  for (; i + kSumStep <= end; i += kSumStep) {
#pragma GCC unroll 4
    for (std::size_t a = 0; a < kSumAccumulators; ++a) {
      // memcpy: an unaligned load of a whole vector, without the aliasing
      // and alignment a vector pointer would claim.
      lanes v;
      std::memcpy(&v, data + i + a * kSumLanes, sizeof v);
      acc[a] += v;
    }
  }
  for (std::size_t a = 1; a < kSumAccumulators; ++a) acc[0] += acc[a];
  std::uint32_t total = 0;
  for (std::size_t l = 0; l < kSumLanes; ++l) total += acc[0][l];
#pragma GCC unroll 1
  for (; i < end; ++i) total += data[i];
  return total;
}

}  // namespace parsum::internal

#endif  // PARSUM_KERNELS_BLOCK_SUM_H_

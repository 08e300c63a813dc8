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
// The loop's rule is the bytes it reads per iteration, not a count of
// accumulators: kSumIterationBytes, spread over as many independent vector
// accumulators as that takes (integer addition wraps associatively, so the
// order of the additions does not change the sum). With too few bytes an
// iteration the loop's own overhead and the add chains, not the loads, set
// the pace. The figures behind the number, 1 thread at 16 KiB (L1) of a
// stand-alone copy of this loop, g++ 12 -O3 (GB/s):
//  - Zen 3 (family 25 model 1), AVX2: 4 x 32 B (128 B) 63-65; 8 x 32 B
//    (256 B) 110-112, likwid-bench's load_avx and sum_avx 107-114; 12 x 32 B
//    108-109.
//  - Zen 4 (family 25 model 17), AVX-512: 2 x 64 B 153, 4 x 64 B (256 B)
//    163, 8 x 64 B 150. The same core built for AVX2: 4 x 32 B 104,
//    8 x 32 B (256 B) 132, 16 x 32 B 65 (spills).
// So 256 bytes an iteration on both, whatever the vector width. SSE2 folds
// only an aligned load into an add; while the loop loaded unaligned, every
// load needed a register of its own and 16 accumulators spilled (Zen 4:
// 8 x 16 B 71, 12 x 16 B 63, 16 x 16 B 65), so SSE2 was capped at 8. Since
// the loop starts on a vector boundary its loads fold, and 16 x 16 B
// (256 B) takes no more core cycles than 8 x 16 B and 6 % fewer at 256 KiB
// (Zen 4, paired in one process). The accumulators are folded in registers
// at the end: left to itself g++ spilled them to the stack and back, 65
// cycles a call with AVX2 against 17 (13 % of a 16 KiB call). To check a
// new CPU: count core cycles per byte of this loop at 16 and 256 KiB with
// 2, 4, 8, 12 and 16 accumulators of each width, interleaved in one
// process, and compare with likwid-bench's load and sum kernels of that
// width on the same CPU, their core cycles counted by perf
// (docs/measurements.md).
inline constexpr std::size_t kSumIterationBytes = 256;

// The widest integer vector the target compiles to, and the vector
// registers it has.
#if defined(__AVX512F__)
inline constexpr std::size_t kSumVectorBytes = 64;
inline constexpr std::size_t kSumVectorRegisters = 32;
#elif defined(__AVX2__)
inline constexpr std::size_t kSumVectorBytes = 32;
inline constexpr std::size_t kSumVectorRegisters = 16;
#else
inline constexpr std::size_t kSumVectorBytes = 16;
inline constexpr std::size_t kSumVectorRegisters = 16;
#endif
// Every accumulator in a register of its own.
inline constexpr std::size_t kSumMaxAccumulators = kSumVectorRegisters;
inline constexpr std::size_t kSumAccumulators =
    kSumIterationBytes / kSumVectorBytes < kSumMaxAccumulators
        ? kSumIterationBytes / kSumVectorBytes
        : kSumMaxAccumulators;
inline constexpr std::size_t kSumLanes =
    kSumVectorBytes / sizeof(std::uint32_t);
// Elements per loop iteration; fewer than this are summed one by one.
inline constexpr std::uint64_t kSumStep = kSumLanes * kSumAccumulators;
// The unroll pragma below takes a literal; it must cover every accumulator.
static_assert(kSumAccumulators <= 16);

// Elements from data + begin up to the first kSumVectorBytes boundary, at
// most end - begin.
inline std::uint64_t elements_to_vector_boundary(const std::uint32_t* data,
                                                 std::uint64_t begin,
                                                 std::uint64_t end) {
  const std::uintptr_t offset =
      reinterpret_cast<std::uintptr_t>(data + begin) % kSumVectorBytes;
  const std::uint64_t head =
      offset == 0 ? 0 : (kSumVectorBytes - offset) / sizeof(std::uint32_t);
  return head < end - begin ? head : end - begin;
}

inline std::uint32_t block_sum(const std::uint32_t* data, std::uint64_t begin,
                               std::uint64_t end) {
  using lanes =
      std::uint32_t __attribute__((vector_size(kSumVectorBytes)));
  std::uint32_t total = 0;
  std::uint64_t i = begin;
  // The vector loads start on a vector boundary. A block of get_range
  // starts anywhere, and from there the loads straddle cache lines (every
  // one with AVX-512, every other one with AVX2), which took Zen 4 42 % and
  // 28 % more cycles in the L1 (docs/measurements.md). SSE2 gains even from
  // an aligned start: only an aligned load folds into its add.
  const std::uint64_t head_end =
      begin + elements_to_vector_boundary(data, begin, end);
#pragma GCC unroll 1
  for (; i < head_end; ++i) total += data[i];
  lanes acc[kSumAccumulators] = {};
  for (; i + kSumStep <= end; i += kSumStep) {
    const auto* aligned = static_cast<const std::uint32_t*>(
        __builtin_assume_aligned(data + i, kSumVectorBytes));
#pragma GCC unroll 16
    for (std::size_t a = 0; a < kSumAccumulators; ++a) {
      // memcpy: a load of a whole vector, without the aliasing a vector
      // pointer would claim; the assumed alignment makes it an aligned one.
      lanes v;
      std::memcpy(&v, aligned + a * kSumLanes, sizeof v);
      acc[a] += v;
    }
  }
  // Unrolled, and the lanes read through a copy, so that the accumulators
  // never go through memory.
#pragma GCC unroll 16
  for (std::size_t a = 1; a < kSumAccumulators; ++a) acc[0] += acc[a];
  std::uint32_t lane[kSumLanes];
  std::memcpy(lane, &acc[0], sizeof lane);
#pragma GCC unroll 16
  for (std::size_t l = 0; l < kSumLanes; ++l) total += lane[l];
#pragma GCC unroll 1
  for (; i < end; ++i) total += data[i];
  return total;
}

}  // namespace parsum::internal

#endif  // PARSUM_KERNELS_BLOCK_SUM_H_

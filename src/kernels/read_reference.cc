#include "parsum/kernels/read_reference.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>

#include "block_sum.h"
#include "parsum/machine/cpus.h"
#include "parsum/work/thread_budget.h"
#include "reference_loop.h"
#include "thread_structure.h"

namespace parsum {
namespace {

#if !defined(__AVX2__)
// A build for a target below AVX2 still reads with AVX2 where the CPU has
// it: the reference is what this machine can read, not what the build's
// target can. The loop of block_sum.h at 256-bit width: kSumIterationBytes
// an iteration, in independent accumulators, from a 32-byte boundary on
// (the build's own boundary is 16 bytes; the head up to 32 is summed by
// block_sum below, the same elements either way).
__attribute__((target("avx2"))) std::uint32_t block_sum_avx2(
    const std::uint32_t* data, std::uint64_t begin, std::uint64_t end) {
  constexpr std::size_t kAccumulators = internal::kSumIterationBytes / 32;
  constexpr std::uint64_t kStep = kAccumulators * 8;
  const std::uintptr_t offset =
      reinterpret_cast<std::uintptr_t>(data + begin) % 32;
  const std::uint64_t head =
      std::min<std::uint64_t>(offset == 0 ? 0 : (32 - offset) / 4,
                              end - begin);
  const std::uint32_t head_total =
      internal::block_sum(data, begin, begin + head);
  __m256i acc[kAccumulators];
  for (__m256i& a : acc) a = _mm256_setzero_si256();
  std::uint64_t i = begin + head;
  for (; i + kStep <= end; i += kStep) {
    const auto* p = reinterpret_cast<const __m256i*>(data + i);
#pragma GCC unroll 16
    for (std::size_t a = 0; a < kAccumulators; ++a) {
      acc[a] = _mm256_add_epi32(acc[a], _mm256_load_si256(p + a));
    }
  }
  for (std::size_t a = 1; a < kAccumulators; ++a) {
    acc[0] = _mm256_add_epi32(acc[0], acc[a]);
  }
  alignas(32) std::uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc[0]);
  std::uint32_t total = 0;
  for (const std::uint32_t lane : lanes) total += lane;
  return head_total + total + internal::block_sum(data, i, end);
}

// The inner loop of both references, chosen once per call.
std::uint32_t read_block(const std::uint32_t* data, std::uint64_t begin,
                         std::uint64_t end, bool avx2) {
  return avx2 ? block_sum_avx2(data, begin, end)
              : internal::block_sum(data, begin, end);
}
#else
// The build's own loop is already at least as wide as AVX2.
std::uint32_t read_block(const std::uint32_t* data, std::uint64_t begin,
                         std::uint64_t end, bool) {
  return internal::block_sum(data, begin, end);
}
#endif

using internal::reference_loop;

}  // namespace

std::uint32_t internal::reference_loop::operator()(const std::uint32_t* data,
                                                   std::uint64_t begin,
                                                   std::uint64_t end) const {
  return read_block(data, begin, end, avx2);
}

std::uint32_t sum_loc_cpp_skeleton(const std::uint32_t* data,
                                   std::uint64_t count) {
  return internal::all_started_sum(data, count, get_num_threads(),
                                   reference_loop{cpu_has_avx2()});
}

std::uint32_t sum_cpp_bar_skeleton(const std::uint32_t* data,
                                   std::uint64_t count) {
  return internal::barrier_tree_sum(data, count, get_num_threads(),
                                    reference_loop{cpu_has_avx2()});
}

std::uint32_t sum_cpp_mtx_skeleton(const std::uint32_t* data,
                                   std::uint64_t count) {
  return internal::mutex_total_sum(data, count, get_num_threads(),
                                   reference_loop{cpu_has_avx2()});
}

std::uint32_t read_reference(const std::uint32_t* data, std::uint64_t count,
                             std::uint32_t threads) {
  constexpr std::uint64_t kChunk = (std::uint64_t{1} << 20) / sizeof(*data);
  const std::uint64_t chunks = (count + kChunk - 1) / kChunk;
  const bool avx2 = cpu_has_avx2();
  std::uint32_t total = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) \
    reduction(+ : total)
  for (std::uint64_t c = 0; c < chunks; ++c) {
    const std::uint64_t begin = c * kChunk;
    const std::uint64_t end = std::min(begin + kChunk, count);
    total += read_block(data, begin, end, avx2);
  }
  return total;
}

std::uint32_t read_reference_static(const std::uint32_t* data,
                                    std::uint64_t count,
                                    std::uint32_t threads) {
  const bool avx2 = cpu_has_avx2();
  std::uint32_t total = 0;
#pragma omp parallel num_threads(threads) reduction(+ : total)
  {
    const auto [begin, end] =
        get_range(count, static_cast<std::uint32_t>(omp_get_thread_num()),
                  static_cast<std::uint32_t>(omp_get_num_threads()));
    total += read_block(data, begin, end, avx2);
  }
  return total;
}

}  // namespace parsum

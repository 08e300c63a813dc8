#ifndef PARSUM_KERNELS_REFERENCE_LOOP_H_
#define PARSUM_KERNELS_REFERENCE_LOOP_H_

#include <cstdint>

// The read reference's inner loop as a block loop of thread_structure.h,
// private to the kernels: a design skeleton (read_reference.h) is its
// kernel's thread structure over this loop, so a kernel's file can define
// its skeleton beside it. `avx2` is whether the CPU has AVX2
// (cpu_has_avx2), asked once per call of the skeleton.

namespace parsum::internal {

struct reference_loop {
  bool avx2;
  // Defined in read_reference.cc, beside the loop itself.
  std::uint32_t operator()(const std::uint32_t* data, std::uint64_t begin,
                           std::uint64_t end) const;
};

}  // namespace parsum::internal

#endif  // PARSUM_KERNELS_REFERENCE_LOOP_H_

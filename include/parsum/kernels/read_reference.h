#ifndef PARSUM_KERNELS_READ_REFERENCE_H_
#define PARSUM_KERNELS_READ_REFERENCE_H_

#include <cstdint>

namespace parsum {

// The read-bandwidth reference the kernels are measured against: the
// fastest honest way found to read the array once with `threads` threads
// (1 or more), returning the same 32-bit sum as the kernels so that it is
// verified like them. Threads take 1 MiB chunks dynamically, so a core
// slowed by a co-tenant does not hold the rest up (and, measured, several
// threads streaming from interleaved chunks read faster than from one long
// block each); the inner loop uses AVX2 where the CPU has it.
std::uint32_t read_reference(const std::uint32_t* data, std::uint64_t count,
                             std::uint32_t threads);

}  // namespace parsum

#endif  // PARSUM_KERNELS_READ_REFERENCE_H_

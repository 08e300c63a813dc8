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

// The same read with the kernels' static division instead: an OpenMP team of
// `threads` threads in which thread t reads block t of get_range, with the
// same inner loop. Set beside read_reference, it shows what the dynamic
// chunks gain. Should the runtime grant a smaller team, the blocks are those
// of the team it granted, so that every element is still read once.
std::uint32_t read_reference_static(const std::uint32_t* data,
                                    std::uint64_t count, std::uint32_t threads);

// The design skeletons of the thread-library kernels: each kernel's own
// thread structure (the same threads of the budget, started, placed and
// given their blocks of get_range the same way, the same barrier phases or
// mutex adds) with the read reference's loop as its block loop. What the
// kernel's design reaches with the fastest loop found: in a build whose
// target has AVX2 that loop is the kernel's own, so there the skeleton is
// the kernel. Same results, same exceptions as the kernels.
std::uint32_t sum_loc_cpp_skeleton(const std::uint32_t* data,
                                   std::uint64_t count);
std::uint32_t sum_cpp_bar_skeleton(const std::uint32_t* data,
                                   std::uint64_t count);
std::uint32_t sum_cpp_mtx_skeleton(const std::uint32_t* data,
                                   std::uint64_t count);

}  // namespace parsum

#endif  // PARSUM_KERNELS_READ_REFERENCE_H_

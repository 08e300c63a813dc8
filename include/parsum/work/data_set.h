#ifndef PARSUM_WORK_DATA_SET_H_
#define PARSUM_WORK_DATA_SET_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace parsum {

// The benchmark's element count: 2^28 32-bit elements, 1 GiB, far above any
// last-level cache, so every kernel streams from memory.
inline constexpr std::uint64_t data_size = std::uint64_t{1} << 28;

// The bytes of `elements` 32-bit elements: what a kernel reads.
constexpr std::uint64_t bytes_of(std::uint64_t elements) {
  return elements * sizeof(std::uint32_t);
}

// The most elements a size may have: 2^62, whose bytes (bytes_of) still
// fit in 64 bits.
inline constexpr unsigned kMaxElementsExponent = 62;
inline constexpr std::uint64_t kMaxElements = std::uint64_t{1}
                                              << kMaxElementsExponent;

struct data_set_deleter {
  std::size_t mapped_bytes = 0;
  void operator()(std::uint32_t* data) const;
};

// Owns the array; releasing it unmaps the memory.
using data_set = std::unique_ptr<std::uint32_t[], data_set_deleter>;

// Allocates `count` elements, value-initialised: the calling thread zeroes
// every element before anything else touches them. The memory is aligned to
// 2 MiB and offered to transparent huge pages, which spares the kernels most
// TLB misses. Throws std::bad_alloc when the memory cannot be had.
data_set make_data_set(std::uint64_t count);

// Element i = low 32 bits of i, written by an OpenMP worksharing loop
// (static schedule, the runtime's default team size).
void fill_with_indices(std::uint32_t* data, std::uint64_t count);

// The sum of 0 .. count - 1 modulo 2^32, in closed form: what every kernel
// must return on a data set filled by fill_with_indices. Independent of the
// kernels, so it can check them.
std::uint32_t expected_index_sum(std::uint64_t count);

}  // namespace parsum

#endif  // PARSUM_WORK_DATA_SET_H_

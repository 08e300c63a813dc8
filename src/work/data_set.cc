#include "parsum/work/data_set.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace parsum {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t round_up(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

}  // namespace

void data_set_deleter::operator()(std::uint32_t* data) const {
  if (data != nullptr) munmap(data, mapped_bytes);
}

data_set make_data_set(std::uint64_t count) {
  constexpr std::uint64_t kMaxCount =
      (std::numeric_limits<std::size_t>::max() - 2 * kHugePage) /
      sizeof(std::uint32_t);
  if (count > kMaxCount) throw std::bad_alloc();
  const std::size_t bytes = round_up(
      std::max<std::size_t>(count * sizeof(std::uint32_t), 1), kHugePage);

  // Over-map by one huge page and trim, so the array starts on a huge-page
  // boundary and every 2 MiB of it can be backed by one huge page.
  void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto raw_address = reinterpret_cast<std::uintptr_t>(raw);
  const std::size_t head = round_up(raw_address, kHugePage) - raw_address;
  char* const begin = static_cast<char*>(raw) + head;
  if (head > 0) munmap(raw, head);
  munmap(begin + bytes, kHugePage - head);
  auto* data = reinterpret_cast<std::uint32_t*>(begin);
  // Advice only: without huge pages the array works the same, just slower.
  madvise(data, bytes, MADV_HUGEPAGE);
  // The mapping reads as zero already; writing the zeros here faults every
  // page in on this thread, as value-initialisation would, before the fill
  // and the kernels touch it.
  std::memset(data, 0, bytes);
  return data_set(data, data_set_deleter{bytes});
}

void fill_with_indices(std::uint32_t* data, std::uint64_t count) {
#pragma omp parallel for schedule(static)
  for (std::uint64_t i = 0; i < count; ++i) {
    data[i] = static_cast<std::uint32_t>(i);
  }
}

std::uint32_t expected_index_sum(std::uint64_t count) {
  // count * (count - 1) / 2 without overflow: halve the even factor first.
  // Unsigned arithmetic wraps modulo 2^64, and 2^32 divides 2^64.
  const std::uint64_t a = count % 2 == 0 ? count / 2 : count;
  const std::uint64_t b = count % 2 == 0 ? count - 1 : (count - 1) / 2;
  return static_cast<std::uint32_t>(a * b);
}

}  // namespace parsum

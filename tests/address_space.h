#ifndef PARSUM_TESTS_ADDRESS_SPACE_H_
#define PARSUM_TESTS_ADDRESS_SPACE_H_

// For the tests that make a thread fail to start: they lower the child's
// address-space limit to what it has mapped plus room for about one more
// thread stack of kStackBytes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace parsum::testing_address_space {

inline constexpr std::size_t kStackBytes = std::size_t{256} << 20;

// The bytes the process has mapped now, from /proc/self/statm; 0 unknown.
inline std::uint64_t mapped_bytes() {
  unsigned long long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
  std::fclose(statm);
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace parsum::testing_address_space

#endif  // PARSUM_TESTS_ADDRESS_SPACE_H_

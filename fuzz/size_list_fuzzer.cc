// libFuzzer target: the --elements list ("2^10-2^28:4,1000") and the single
// counts it is made of. A list the parser accepts must be sorted, without
// repeats, and within 1 .. 2^62.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/sweep/cli/counts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint64_t> sizes;
  std::string error;
  if (parsum::parse_size_list(text, sizes, error)) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      if (sizes[i] == 0 || sizes[i] > (std::uint64_t{1} << 62)) std::abort();
      if (i > 0 && sizes[i] <= sizes[i - 1]) std::abort();
    }
  } else if (error.empty()) {
    std::abort();  // a refusal always says why
  }
  std::uint64_t value = 0;
  (void)parsum::parse_count(text, value);
  return 0;
}

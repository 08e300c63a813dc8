#ifndef PARSUM_SWEEP_CLI_COUNTS_H_
#define PARSUM_SWEEP_CLI_COUNTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parsum {

// Why a count did not parse, so that each way of getting it wrong gets its
// own message.
enum class count_status { ok, malformed, too_large };

// A whole number written N or 2^K, as every count and size of the command
// line is: digits only (no sign, no exponent: from_chars alone would read
// "1e9" as 1), at most 2^62, whose bytes as elements still fit in 64 bits.
count_status parse_count(std::string_view token, std::uint64_t& value);

// The array sizes of --elements, in elements, ascending and without
// repeats. Items are separated by commas (blanks around an item are
// ignored); each is
//   N        a whole number, at least 1;
//   2^K      a power of two;
//   A-B      the powers of two from A to B, both powers of two written
//            either way (2^10-2^28, 1024-4096);
//   A-B:F    from A, multiplying by F >= 2, to exactly B.
// No size may exceed 2^62 elements, so that its bytes fit in 64 bits.
// Whether the largest fits in memory is for the caller to check. On an
// error returns false with one line in `error`, starting "--elements: ",
// and leaves `sizes` as it was.
[[nodiscard]] bool parse_size_list(std::string_view text, std::vector<std::uint64_t>& sizes,
                     std::string& error);

}  // namespace parsum

#endif  // PARSUM_SWEEP_CLI_COUNTS_H_

#ifndef PARSUM_SWEEP_SIZES_H_
#define PARSUM_SWEEP_SIZES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/machine/caches.h"

namespace parsum {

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
bool parse_size_list(std::string_view text, std::vector<std::uint64_t>& sizes,
                     std::string& error);

// Where the data of a call lives while the kernels read it.
enum class regime { l1, l2, l3, memory };

// "L1", "L2", "L3", "memory".
const char* regime_name(regime where);

// The regime of a call that reads `bytes` with `threads` threads (0 counts
// as 1), each of them a contiguous share of at most ceil(bytes / threads):
//   the share fits in a CPU's L1d           -> L1;
//   else the share fits in a CPU's L2       -> L2;
//   else all the bytes fit in llc_total     -> L3;
//   else                                    -> memory.
// "Fits" is <=. A size that is 0 (unknown) is skipped; an unknown
// llc_total falls back to per_cpu.l3, the L3 of one domain.
regime regime_of(std::uint64_t bytes, std::uint32_t threads,
                 const cache_sizes& per_cpu, std::uint64_t llc_total);

}  // namespace parsum

#endif  // PARSUM_SWEEP_SIZES_H_

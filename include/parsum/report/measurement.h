#ifndef PARSUM_REPORT_MEASUREMENT_H_
#define PARSUM_REPORT_MEASUREMENT_H_

#include <cstdint>
#include <ostream>
#include <vector>

namespace parsum {

// One timed run of a kernel.
struct measurement {
  std::uint32_t threads = 0;  // workers (thread budget) of the run
  double time = 0.0;          // elapsed wall-clock seconds
  std::uint32_t result = 0;   // the kernel's 32-bit sum
  double speedup = 0.0;
};

// Writes the header "T, time, speedups, result, " and one line per record, in
// sequence order, with the columns threads, time, speedup, result. Numbers
// use the stream's current formatting. The stream is neither flushed nor
// checked: that is the caller's business.
void to_csv(std::ostream& out, const std::vector<measurement>& records);

}  // namespace parsum

#endif  // PARSUM_REPORT_MEASUREMENT_H_

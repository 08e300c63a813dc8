/*
 * Reduces a list of timings to its minimum, median and maximum, sorting its own copy and giving {}
 * for no timings.
 */
#include "parsum/sweep/statistics.h"

#include <algorithm>

namespace parsum {

timing_summary summarise(std::vector<double> seconds) {
  if (seconds.empty()) return {};
  std::sort(seconds.begin(), seconds.end());
  const std::size_t n = seconds.size();
  const double median =
      n % 2 == 1 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2.0;
  return {seconds.front(), median, seconds.back()};
}

}  // namespace parsum

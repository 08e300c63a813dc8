/*
 * Writes measurements as comma-separated lines under a fixed header, in the order the vector holds
 * them.
 */
#include "parsum/report/measurement.h"

namespace parsum {

void to_csv(std::ostream& out, const std::vector<measurement>& records) {
  out << "T, time, speedups, result, \n";
  for (const measurement& m : records) {
    out << m.threads << ", " << m.time << ", " << m.speedup << ", " << m.result
        << "\n";
  }
}

}  // namespace parsum

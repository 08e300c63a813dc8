#ifndef PARSUM_SWEEP_ANALYSIS_WARNINGS_H_
#define PARSUM_SWEEP_ANALYSIS_WARNINGS_H_

#include <string>
#include <vector>

#include "parsum/sweep/analysis/outcome.h"

namespace parsum {

// Doubts about the results, one line per kind, each naming every point it
// covers: a kernel above the read ceiling by its whole interval (memory
// sizes only: in cache the reference is no ceiling), a missed precision
// target, a drift between the first and the second half of the rounds, an
// OpenMP team that had moved.
std::vector<std::string> result_warnings(const sweep_outcome& outcome);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_WARNINGS_H_

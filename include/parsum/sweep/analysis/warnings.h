#ifndef PARSUM_SWEEP_ANALYSIS_WARNINGS_H_
#define PARSUM_SWEEP_ANALYSIS_WARNINGS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/sweep/analysis/outcome.h"

namespace parsum {

// Doubts about the results, one line per kind, each naming every point it
// covers: a kernel above the read ceiling by its whole interval (memory
// sizes only: in cache the reference is no ceiling), a missed precision
// target, a drift between the first and the second half of the rounds, an
// OpenMP team that had moved.
std::vector<std::string> result_warnings(const sweep_outcome& outcome);

// The plan's runtime-divided kernels (TBB) at thread counts above
// `runtime_thread_limit`, the most its pool holds (0: no limit known), ran
// on fewer threads than their count says; "" when none did.
std::string runtime_limit_warning(const sweep_plan& plan,
                                  std::uint32_t runtime_thread_limit);

// The threads could not be pinned (`problem`, as the placement said it)
// and ran unpinned; "" for no problem.
std::string placement_warning(std::string_view problem);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_WARNINGS_H_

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

// Where a thread count's calibration, warm-up and minimum rounds took well
// past --max-time (which bounds only the rounds after them): how long, so
// that the budget is not read as the run's length; "" where none did, and
// under --precision 0, which runs its rounds whatever they take.
std::string budget_note(const sweep_outcome& outcome);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_WARNINGS_H_

#ifndef PARSUM_SWEEP_ANALYSIS_FINDINGS_H_
#define PARSUM_SWEEP_ANALYSIS_FINDINGS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep/analysis/statistics.h"

namespace parsum {

// What a run shows, one lesson at a time, in words a reader can check
// against the figures beside them. A finding states a claim only where the
// intervals of this run support it: a ratio is "slower" only with its whole
// interval above 1, "faster" only with it below 1, and otherwise the two
// are called indistinguishable here, unless the interval has too few rounds
// (fewer than five) to carry a claim at all, which the sentence then says. A
// lesson the run could not show says what it lacked.

// One figure behind a finding: a median with its interval and the points
// (kernel/threads:T/elements:N) it was computed from. A figure without an
// interval (a counter's median over its counted rounds, a size, a count of
// points) has has_interval false and low = high = median.
struct finding_figure {
  std::string what;
  std::string unit;  // "x" (a ratio), "GB/s", "%", "us", "elements", ...
  median_interval value;
  bool has_interval = true;
  std::vector<std::string> points;
};

enum class finding_kind {
  shown,              // the intervals support the sentence
  indistinguishable,  // the intervals overlap where a difference was sought
  too_few_rounds,     // the intervals have too few rounds to carry a claim
  not_measured,       // the run lacks what the lesson needs; says what
};

// "shown", "indistinguishable", "too few rounds", "not measured".
const char* finding_kind_name(finding_kind kind);

struct finding {
  std::string id;  // stable: memory_bound, false_sharing, ...
  finding_kind kind = finding_kind::shown;
  std::string sentence;   // one sentence
  std::string condition;  // when this sentence is stated
  std::vector<finding_figure> figures;
};

// The name a point goes by in findings and in the benchmark-json rows.
std::string point_name(std::string_view kernel, std::uint32_t threads,
                       std::uint64_t elements);

// Every lesson of the run, the ones shown first, then the indistinguishable,
// then those of too few rounds, then what was not measured; within each, in
// the order the kernels teach them (memory bound, false sharing, round-robin
// division, thread start, barrier, combining, production reductions, cache
// levels), with the trust finding first when it reports a doubt. Pure.
std::vector<finding> run_findings(const sweep_outcome& outcome);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_FINDINGS_H_

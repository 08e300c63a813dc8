#ifndef PARSUM_SWEEP_ANALYSIS_FINDING_H_
#define PARSUM_SWEEP_ANALYSIS_FINDING_H_

// Header only: what a finding is, for the outcome that holds them and the
// writers that write them (findings.h makes them).

#include <string>
#include <vector>

#include "parsum/sweep/analysis/statistics.h"

namespace parsum {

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

// What a finding can say of the difference it sought, in the order the
// findings are listed. "Null" is the value of no difference: 1 for a ratio
// of times, 0 for a difference of them.
enum class finding_kind {
  shown,              // the intervals support the sentence
  indistinguishable,  // the interval holds the null value and lies within
                      // the equivalence margin around it: the same, within
                      // ±margin
  not_stated,         // it excludes the null, from points too imprecise
                      // to say so; the sentence says what would
  undecided,          // it holds the null but reaches beyond the
                      // equivalence margin: neither different nor the same
  too_few_rounds,     // the intervals have too few rounds to carry a claim
  not_measured,       // the run lacks what the lesson needs; says what
};

struct finding {
  std::string id;  // stable: memory_bound, false_sharing, ...
  finding_kind kind = finding_kind::shown;
  std::string sentence;   // one sentence
  std::string condition;  // when this sentence is stated
  std::vector<finding_figure> figures;
  // For an undecided finding: the --max-time that would decide it, from the
  // rounds its interval needs (0: not estimated).
  double decide_seconds = 0.0;
  // Undecided on a cell the host moved (host_moved_cpus): its interval
  // mixes two levels, and no budget would decide it.
  bool on_moved_cells = false;
};

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_FINDING_H_

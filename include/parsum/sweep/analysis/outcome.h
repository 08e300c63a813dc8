#ifndef PARSUM_SWEEP_ANALYSIS_OUTCOME_H_
#define PARSUM_SWEEP_ANALYSIS_OUTCOME_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/machine/context.h"
#include "parsum/sweep/analysis/cost_summary.h"
#include "parsum/sweep/analysis/finding.h"
#include "parsum/sweep/analysis/points.h"
#include "parsum/sweep/measure/samples.h"
#include "parsum/sweep/plan.h"

namespace parsum {

// Everything any output of a sweep shows, computed once from its samples.
// Writers only format it.
struct sweep_outcome {
  sweep_plan plan;
  machine_context context;
  cache_sizes caches;
  std::vector<std::string_view> kernels;  // the plan's, in its order
  std::vector<std::uint64_t> sizes;       // reported, ascending, no probe
  std::vector<sweep_cell> cells;          // threads-major, then size
  // Kernel by kernel in `kernels` order, then threads, then size: an
  // order analyse() establishes, whatever order the rounds ran in.
  std::vector<sweep_point> points;
  std::vector<cost_summary> costs;  // with several sizes; costs' order
  std::vector<wrong_result> wrong;
  // Doubts about the results, one line per kind, each naming every point
  // it covers.
  std::vector<std::string> warnings;
  // What the run shows, lesson by lesson (findings.h, run_findings).
  std::vector<finding> findings;
  counter_setup counting;  // what was counted; counting.counting false: none
  steal_time steal;  // the whole sweep's, over steal_cpus (empty: all)
  std::vector<int> steal_cpus;

  // The points of `kernel`, in threads-then-size order; probes left out.
  std::vector<const sweep_point*> points_of(std::string_view kernel) const;
  std::uint64_t largest_size() const {
    return sizes.empty() ? 0 : sizes.back();
  }
};

// The figures of every point and cell, their regimes, the cost model, the
// warnings and the findings. Pure: everything comes from the arguments.
sweep_outcome analyse(const sweep_samples& samples, const sweep_plan& plan,
                      const machine& on);

// The figures of one point from its paired rounds (what analyse() gives
// every point, before its regime and convergence are set). Its share of the
// read reference counts towards its precision only where it applies (in
// memory: see cell_regime).
sweep_point paired_point(std::string_view kernel,
                         const std::vector<double>& kernel_seconds,
                         const cell_samples& cell, bool ceiling_applies = true);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_OUTCOME_H_

#ifndef PARSUM_SWEEP_RUN_H_
#define PARSUM_SWEEP_RUN_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/sweep/statistics.h"

namespace parsum {

struct sweep_plan {
  std::vector<named_kernel> kernels;   // reported, in this order
  std::vector<std::uint32_t> threads;  // each 1 .. get_max_threads()
  std::uint32_t repetitions = 5;       // counted runs per kernel and count
  std::uint32_t warmup = 1;            // uncounted runs before them
};

struct sweep_point {
  std::string_view kernel;
  std::uint32_t threads = 0;
  timing_summary seconds;
  std::uint32_t result = 0;
  double speedup = 0.0;           // sequential sum's median / this median
  double gb_per_s = 0.0;          // bytes read / min seconds, GB = 10^9 bytes
  double ceiling_gb_per_s = 0.0;  // the read reference at this count
  double percent_of_ceiling = 0.0;
};

struct wrong_result {
  std::string_view kernel;
  std::uint32_t threads = 0;
  std::uint32_t expected = 0;
  std::uint32_t got = 0;
};

struct sweep_results {
  std::uint64_t elements = 0;
  std::vector<sweep_point> points;      // kernel-major, in plan order
  std::vector<std::uint32_t> threads;   // the counts, in plan order
  std::vector<timing_summary> ceiling;  // the reference, one per count
  timing_summary baseline;              // the sequential sum, all counts
  std::vector<wrong_result> wrong;
};

// Called before every timed run, for progress display.
using sweep_progress =
    std::function<void(std::string_view kernel, std::uint32_t threads,
                       std::uint32_t run, std::uint32_t runs)>;

// Times every kernel of the plan at every thread count on `data` (count
// elements), checks every result against `expected`, and measures beside
// them the sequential `sum` (the speedups' baseline, whether or not it is
// reported) and the read reference (the ceiling). Repetitions go round by
// round across all of them, so a slow moment of the machine hits all alike,
// and every run starts on a quiet process. Leaves the thread budget at the
// last count of the plan.
sweep_results run_sweep(const sweep_plan& plan, const std::uint32_t* data,
                        std::uint64_t count, std::uint32_t expected,
                        const sweep_progress& progress = {});

}  // namespace parsum

#endif  // PARSUM_SWEEP_RUN_H_

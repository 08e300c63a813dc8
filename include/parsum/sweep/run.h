#ifndef PARSUM_SWEEP_RUN_H_
#define PARSUM_SWEEP_RUN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/sweep/placement.h"
#include "parsum/sweep/statistics.h"

namespace parsum {

struct sweep_plan {
  std::vector<named_kernel> kernels;   // reported, in this order
  std::vector<std::uint32_t> threads;  // each 1 .. get_max_threads()
  std::uint32_t repetitions = 5;       // counted rounds, at least
  std::uint32_t warmup = 1;            // uncounted rounds before them
  // Target half-width of every interval, in % of its median; 0 runs exactly
  // `repetitions` rounds.
  double precision_percent = 2.0;
  double max_seconds = 10.0;  // time budget per thread count
  pin_mode pin = pin_mode::cores;
};

// One kernel at one thread count. Every figure comes from the counted
// rounds: round r of the kernel is paired with round r of the read
// reference and of the sequential sum at the same count.
struct sweep_point {
  std::string_view kernel;
  std::uint32_t threads = 0;
  std::vector<double> seconds;  // per counted round
  timing_summary summary;       // of `seconds`
  // Per round: reference seconds / kernel seconds, the kernel's share of
  // the read ceiling; and sum seconds / kernel seconds. Medians over rounds
  // with their 95 % intervals.
  median_interval ratio;
  median_interval speedup;
  double gb_per_s = 0.0;          // bytes / median seconds, GB = 10^9 bytes
  double ceiling_gb_per_s = 0.0;  // bytes / the reference's median seconds
  std::uint32_t rounds = 0;
  double precision_percent = 0.0;  // the wider of the two half-widths
  bool converged = false;          // reached the plan's precision
  // The ratio over the first and the second half of the rounds (when there
  // are six or more); disjoint intervals mean the machine drifted.
  median_interval first_half;
  median_interval second_half;
  bool drifted = false;
  std::uint32_t result = 0;
};

// One thread count: where it ran and what the reference read.
struct sweep_count {
  std::uint32_t threads = 0;
  std::vector<int> cpus;              // thread t on cpus[t]; empty unpinned
  std::vector<double> reference;      // seconds per counted round
  std::vector<double> baseline;       // the sequential sum, per round
  timing_summary reference_summary;   // of `reference`
  double ceiling_gb_per_s = 0.0;      // from the reference's median
  std::uint32_t rounds = 0;           // counted rounds at this count
  double elapsed_seconds = 0.0;       // warm-up and rounds, quiet waits too
  bool oversubscribed = false;        // more threads than CPUs in the mask
  std::uint32_t placement_repairs = 0;  // times the OpenMP team had moved
};

struct wrong_result {
  std::string_view kernel;
  std::uint32_t threads = 0;
  std::uint32_t expected = 0;
  std::uint32_t got = 0;
};

struct sweep_results {
  std::uint64_t elements = 0;
  std::vector<sweep_point> points;  // kernel-major, in plan order
  std::vector<sweep_count> counts;  // in plan order
  std::vector<wrong_result> wrong;  // at most one per kernel and count
};

struct timed_run {
  double seconds = 0.0;
  std::uint32_t result = 0;
};

// What the sweep times, and the clock its budget runs on. The real one
// (kernel_runner) runs the kernels on an array; tests script the times.
class sweep_runner {
 public:
  virtual ~sweep_runner() = default;
  // Before the first round at a count: set the thread budget and place the
  // threads. Returns the CPU of each thread (empty when unpinned).
  virtual std::vector<int> prepare(std::uint32_t threads) = 0;
  // After each round: false if the threads had moved (and were put back).
  virtual bool placement_held() { return true; }
  virtual timed_run reference(std::uint32_t threads) = 0;
  virtual timed_run kernel(const named_kernel& kernel) = 0;
  virtual double now() = 0;  // seconds, monotonic
};

// Runs `data` (count elements) with the thread budget and placement of the
// plan. Every run starts on a quiet process (wait_until_quiet) and is timed
// with omp_get_wtime.
class kernel_runner : public sweep_runner {
 public:
  kernel_runner(const std::uint32_t* data, std::uint64_t count, pin_mode pin);
  std::vector<int> prepare(std::uint32_t threads) override;
  bool placement_held() override;
  timed_run reference(std::uint32_t threads) override;
  timed_run kernel(const named_kernel& kernel) override;
  double now() override;

 private:
  const std::uint32_t* data_;
  std::uint64_t count_;
  pin_mode pin_;
  std::vector<int> order_;  // the mask's CPUs in the order `pin_` uses
  std::vector<int> cpus_;   // of the current count
};

// Where the sweep is, before every run, for a progress display.
struct sweep_position {
  std::string_view name;  // kernel, "read reference" or "sum (baseline)"
  std::uint32_t threads = 0;
  std::size_t count_index = 0;  // 0-based, of `counts`
  std::size_t counts = 0;
  bool warmup = false;
  std::uint32_t round = 0;          // 1-based, counted or warm-up
  std::uint32_t min_rounds = 0;     // the plan's repetitions
  std::uint32_t active_kernels = 0;  // still taking part in the rounds
  double count_elapsed = 0.0;       // seconds spent at this count
  double count_budget = 0.0;        // the plan's max_seconds
};
using sweep_progress = std::function<void(const sweep_position&)>;

// Times every kernel of the plan at every thread count and checks every
// result against `expected`. Each round runs the read reference (the
// ceiling), the sequential sum (the speedups' baseline, whether or not it
// is reported) and every kernel still taking part, so that a slow moment of
// the machine hits a round's runs alike and the ratios within a round
// cancel it. After `repetitions` rounds a kernel whose ratio and speedup
// intervals are both within the plan's precision leaves the rounds; the
// count ends when none is left or the next round would overrun the time
// budget. Leaves the thread budget at the last count.
sweep_results run_sweep(const sweep_plan& plan, sweep_runner& runner,
                        std::uint64_t count, std::uint32_t expected,
                        const sweep_progress& progress = {});

// The figures of one point from its paired rounds: kernel[r], reference[r]
// and baseline[r] were timed in the same round r (reference and baseline
// may hold more rounds than the kernel; the first kernel.size() are used).
sweep_point paired_point(std::string_view kernel, std::uint32_t threads,
                         const std::vector<double>& kernel_seconds,
                         const std::vector<double>& reference,
                         const std::vector<double>& baseline,
                         std::uint64_t elements);

}  // namespace parsum

#endif  // PARSUM_SWEEP_RUN_H_

#ifndef PARSUM_SWEEP_RUN_H_
#define PARSUM_SWEEP_RUN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/sweep/placement.h"
#include "parsum/sweep/sizes.h"
#include "parsum/sweep/statistics.h"

namespace parsum {

struct sweep_plan {
  std::vector<named_kernel> kernels;   // reported, in this order
  std::vector<std::uint32_t> threads;  // each 1 .. get_max_threads()
  std::vector<std::uint64_t> sizes;    // elements, ascending
  // A size measured only to time the fixed cost directly, for the cost
  // model's check: its points are marked `probe` and left out of reports.
  std::uint64_t probe_size = 0;  // 0: none
  std::uint32_t repetitions = 5;       // counted rounds, at least
  std::uint32_t warmup = 1;            // uncounted rounds before them
  // Target half-width of every interval, in % of its median; 0 runs exactly
  // `repetitions` rounds.
  double precision_percent = 2.0;
  // Time budget per thread count, shared evenly by its sizes.
  double max_seconds = 10.0;
  // A sample shorter than this times back-to-back calls instead of one.
  double min_sample_seconds = 1e-3;
  pin_mode pin = pin_mode::cores;
};

// One kernel at one thread count. Every figure comes from the counted
// rounds: round r of the kernel is paired with round r of the read
// reference and of the sequential sum at the same count.
struct sweep_point {
  std::string_view kernel;
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  bool probe = false;           // of the plan's probe size, not reported
  // Where its data lived, from the caches of the CPUs it ran on; set by
  // the caller of run_sweep, which knows them.
  regime where = regime::memory;
  std::uint32_t calls = 1;      // back-to-back calls per sample
  std::vector<double> seconds;  // per call, per counted round
  timing_summary summary;       // of `seconds`
  // Per round: reference seconds / kernel seconds, the kernel's share of
  // the read ceiling; and sum seconds / kernel seconds. Medians over rounds
  // with their 95 % intervals.
  median_interval ratio;
  median_interval speedup;
  // The same against the static-division read: the kernels' own block
  // division with the reference's inner loop. 1.0 is the limit of a
  // statically divided kernel on this machine.
  median_interval static_ratio;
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

// One thread count at one size: where it ran and what the references read.
struct sweep_count {
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  bool probe = false;
  regime sequential_where = regime::memory;  // of the baseline, one thread
  std::vector<int> cpus;              // thread t on cpus[t]; empty unpinned
  std::vector<double> reference;      // seconds per call, per counted round
  std::vector<double> static_reference;  // the static-division read, too
  std::vector<double> baseline;       // the sequential sum, per round
  timing_summary reference_summary;   // of `reference`
  double ceiling_gb_per_s = 0.0;      // from the reference's median
  double static_gb_per_s = 0.0;       // from the static read's median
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
  std::uint64_t elements = 0;       // the largest size
  std::vector<sweep_point> points;  // kernel-major, then threads, then size
  std::vector<sweep_count> counts;  // threads-major, then size
  std::vector<wrong_result> wrong;  // at most one per kernel and count
};

// One sample: `calls` back-to-back calls, every result checked.
struct timed_run {
  double seconds = 0.0;      // per call
  std::uint32_t result = 0;  // the first wrong result, else the last one
  std::uint32_t first_wrong_call = 0;  // 1-based; 0 when all were right
};

// What a sample runs: one of the references or a kernel, on a prefix.
struct run_request {
  enum class source { reference, static_reference, kernel };
  source what = source::kernel;
  const named_kernel* kernel = nullptr;  // for `kernel`
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  std::uint32_t calls = 1;
  std::uint32_t expected = 0;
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
  virtual timed_run run(const run_request& request) = 0;
  virtual double now() = 0;  // seconds, monotonic
};

// Runs prefixes of `data` with the thread budget and placement of the
// plan. Every sample starts on a quiet process (wait_until_quiet) and is
// timed with omp_get_wtime; its calls follow each other without a pause,
// so from the second on they find the data in cache when it fits and an
// OpenMP team that is still awake.
class kernel_runner : public sweep_runner {
 public:
  // `mask`: the CPUs the threads may be placed on, as the machine has them.
  kernel_runner(const std::uint32_t* data, pin_mode pin,
                std::span<const cpu_info> mask);
  std::vector<int> prepare(std::uint32_t threads) override;
  bool placement_held() override;
  timed_run run(const run_request& request) override;
  double now() override;
  // What went wrong placing the threads at the last count, if anything.
  const std::string& placement_problem() const { return problem_; }

 private:
  const std::uint32_t* data_;
  std::string problem_;
  std::vector<int> order_;  // the mask's CPUs in the order of the pin mode
  std::vector<int> cpus_;   // of the current count
};

// Where the sweep is, before every run, for a progress display.
struct sweep_position {
  std::string_view name;  // kernel, "read reference" or "sum (baseline)"
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  std::size_t size_index = 0;  // 0-based, of the plan's sizes
  std::size_t sizes = 0;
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

// Times every kernel of the plan at every thread count and size, and checks
// every result against expected(elements). Each round runs the read reference (the
// ceiling), the sequential sum (the speedups' baseline, whether or not it
// is reported) and every kernel still taking part, so that a slow moment of
// the machine hits a round's runs alike and the ratios within a round
// cancel it. After `repetitions` rounds a kernel whose ratio and speedup
// intervals are both within the plan's precision leaves the rounds; the
// count ends when none is left or the next round would overrun the time
// budget. Leaves the thread budget at the last count.
using expected_sum = std::function<std::uint32_t(std::uint64_t elements)>;
sweep_results run_sweep(const sweep_plan& plan, sweep_runner& runner,
                        const expected_sum& expected,
                        const sweep_progress& progress = {});

// The figures of one point from its paired rounds: the kernel's round r
// and the cell's round r were timed together (the cell may hold more rounds
// than the kernel; the first kernel_seconds.size() are used).
sweep_point paired_point(std::string_view kernel,
                         const std::vector<double>& kernel_seconds,
                         const sweep_count& cell);

}  // namespace parsum

#endif  // PARSUM_SWEEP_RUN_H_

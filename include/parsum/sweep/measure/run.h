#ifndef PARSUM_SWEEP_MEASURE_RUN_H_
#define PARSUM_SWEEP_MEASURE_RUN_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/counters/counter_figures.h"
#include "parsum/kernels/kernels.h"
#include "parsum/machine/process_threads.h"
#include "parsum/machine/steal.h"
#include "parsum/machine/topology.h"
#include "parsum/sweep/measure/disturbance.h"
#include "parsum/sweep/measure/placement.h"
#include "parsum/sweep/measure/samples.h"
#include "parsum/sweep/plan.h"

namespace parsum {

// One sample: `calls` back-to-back calls, every result checked, and what
// the process read of the machine around them (nothing read: undisturbed).
struct timed_run {
  double seconds = 0.0;      // per call
  std::uint32_t result = 0;  // the first wrong result, else the last one
  std::uint32_t first_wrong_call = 0;  // 1-based; 0 when all were right
  sample_evidence evidence;
};

// What a sample runs: one of the references or a kernel, on a prefix. The
// start references read nothing; their result is the count of workers
// that ran, expected to be `threads`.
struct run_request {
  enum class source {
    reference,
    static_reference,
    thread_start,
    caller_start,
    barrier_start,
    kernel,
    skeleton  // the kernel's design skeleton (named_kernel::skeleton)
  };
  source what = source::kernel;
  const named_kernel* kernel = nullptr;  // for `kernel` and `skeleton`
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  std::uint32_t calls = 1;
  std::uint32_t expected = 0;
  // One untimed call of the same request on the same data first, right
  // after the quiet wait: the timed calls then start on warm caches, an
  // awake core and awake threads instead of the state the wait left. The
  // rounds ask for it for every batched sample and for the calibration.
  bool warm = false;
};

// What the sweep times, and the clock its budget runs on. The real one
// (kernel_runner) runs the kernels on an array; tests script the times.
// A turn's label for take_turn: the cell's index, then the phase (0
// calibration, 1 warm-up, 2 counted, 3 counting), the round, and the
// turn's place in its round (each sample of a warm-up or counted round is
// a turn of its own).
constexpr std::uint64_t turn_label(std::size_t cell, std::uint32_t phase,
                                   std::uint32_t round,
                                   std::uint32_t sample = 0) {
  return (static_cast<std::uint64_t>(cell) << 32) |
         (static_cast<std::uint64_t>(phase & 0xfu) << 28) |
         (static_cast<std::uint64_t>(sample & 0xffu) << 20) |
         (round & 0xfffffu);
}

// The turns a warm-up or counted round of `plan` takes (for a session's
// progress): one per sample, made odd by an empty one.
std::size_t turns_per_round(const sweep_plan& plan);

class sweep_runner {
 public:
  virtual ~sweep_runner() = default;
  // Before the first round at a count: set the thread budget and place the
  // threads. Returns the CPU of each thread (empty when unpinned).
  virtual std::vector<int> prepare(std::uint32_t threads) = 0;
  // The CPUs `threads` threads are taken to run on when prepare placed
  // none: the caches a cell is judged by are theirs. Empty: unknown.
  virtual std::vector<int> assumed_cpus(std::uint32_t) { return {}; }
  // After each round: false if the threads had moved (and were put back).
  virtual bool placement_held() { return true; }
  virtual timed_run run(const run_request& request) = 0;
  virtual double now() = 0;  // seconds, monotonic
  // One counted sample, in a round of its own; none when not counting.
  virtual std::optional<counted_round> count(const run_request&) {
    return std::nullopt;
  }
  // The CPUs' cumulative times, before and after a cell's rounds, for the
  // steal time the host took from them; unreadable (no steal) by default.
  virtual cpu_snapshot cpu_times() { return {}; }
  // Around a cell's calibration, each sample of its warm-up and counted
  // rounds, and its counted samples: a lock-step worker waits there for
  // its turn and hands it on after. `label` names the turn (the cell's
  // index, the phase, the round, the sample: turn_label), so that two
  // workers can tell they take the same samples. take_turn false: the
  // sweep stops and keeps the whole rounds done. By default every turn is
  // the runner's.
  virtual bool take_turn(std::uint64_t /*label*/) { return true; }
  virtual void end_turn() {}
};

// Runs prefixes of `data` with the thread budget and placement of the
// plan. Every sample starts on a quiet process (wait_until_quiet), then
// makes the untimed warm call when the request asks for it, and is timed
// with omp_get_wtime; its calls follow each other without a pause, so they
// find the data in cache when it fits and an OpenMP team that is awake.
// Right before the clock starts and after it stops it reads the evidence
// of a disturbance (disturbance.h): /proc/stat for the steal of the
// count's CPUs (every CPU when unpinned), each thread's schedstat for its
// waits and, unpinned, its stat for its CPU (docs/measuring.md says what
// that costs).
class kernel_runner : public sweep_runner {
 public:
  // `mask`: the CPUs the threads may be placed on, as the machine has them.
  kernel_runner(const std::uint32_t* data, pin_mode pin,
                std::span<const cpu_info> mask);
  std::vector<int> prepare(std::uint32_t threads) override;
  // The first `threads` CPUs of the mask, in order.
  std::vector<int> assumed_cpus(std::uint32_t threads) override;
  bool placement_held() override;
  timed_run run(const run_request& request) override;
  double now() override;
  std::optional<counted_round> count(const run_request& request) override;
  cpu_snapshot cpu_times() override { return read_cpu_snapshot(); }
  // Counts with `setup` from now on (null: not at all); both outlive the
  // runner's use.
  void count_with(const counter_setup* setup, event_backend& backend) {
    counting_ = setup;
    backend_ = &backend;
  }
  // Calls each kernel once on the first `elements` of the data, untimed,
  // before the sweep: what a kernel sets up once per process (TBB starts
  // its worker pool on first use, which takes milliseconds) must not land
  // in the calibration call, which would then size every sample of the
  // first cell as one cold call instead of back-to-back ones.
  void first_calls(std::span<const named_kernel> kernels,
                   std::uint64_t elements);
  // What went wrong placing the threads at the last count, if anything.
  const std::string& placement_problem() const { return problem_; }

 private:
  const std::uint32_t* data_;
  std::string problem_;
  std::vector<int> order_;  // the mask's CPUs in the order of the pin mode
  std::vector<int> mask_order_;  // the mask's CPUs in mask order
  std::vector<int> cpus_;   // of the current count
  const counter_setup* counting_ = nullptr;
  event_backend* backend_ = nullptr;
  thread_sched_reader threads_;  // the evidence of every sample
};

// Where the sweep is, before every run, for a progress display.
struct sweep_position {
  std::string_view name;  // kernel, "read reference" or "sum (baseline)"
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  std::size_t size_index = 0;  // 0-based, of the plan's sizes
  std::size_t sizes = 0;
  std::size_t thread_index = 0;  // 0-based, of the plan's thread counts
  std::size_t thread_counts = 0;
  bool warmup = false;
  std::uint32_t round = 0;          // 1-based, counted or warm-up
  std::uint32_t min_rounds = 0;     // the plan's repetitions
  std::uint32_t active_kernels = 0;  // still taking part in the rounds
  bool counting = false;  // in the counted rounds after the timed ones
  // Seconds left in the whole run: the rest of this cell (calibration,
  // warm-up, the minimum rounds, the budget a cell that has not converged
  // may still fill, the counted rounds) and every cell after it, from the
  // rounds timed so far at the same size. An estimate, revised at every
  // run; negative before anything has been timed.
  double seconds_left = -1.0;
};
using sweep_progress = std::function<void(const sweep_position&)>;

// Whether a kernel has been timed precisely enough at a cell to leave its
// rounds, from its seconds so far and the cell's series of the same
// rounds. The sweep asks it after the minimum rounds; what "precisely
// enough" means is the analysis's (precision_reached in paired.h).
using converged_rule = std::function<bool(
    const named_kernel& kernel, const std::vector<double>& kernel_seconds,
    const cell_samples& cell)>;

// Whether a kernel's lessons are decided at a cell before it converged, so
// that it can leave the rounds to kernels whose lessons are not: from its
// index in the plan, the cell's kernels' samples so far (plan order; the
// sequential kernel's rounds are the cell's baseline) and the cell's
// series. What "decided" means is the analysis's (lesson_rounds.h).
using lessons_rule = std::function<bool(
    std::size_t kernel, std::span<const kernel_samples> cell_kernels,
    const cell_samples& cell)>;

// Times every kernel of the plan at every thread count and size, and checks
// every result against expected(elements). Each round runs the read
// reference (the ceiling), the static-division read, the thread start (and
// the barrier skeleton when a kernel of the plan meets its workers at a
// barrier), the baseline and every kernel still taking part, each kernel
// that has a design skeleton beside its skeleton (after it in odd rounds,
// before it in even ones), so that a slow moment of the machine hits a
// round's runs alike and the ratios within a round cancel it. After
// `repetitions` rounds a kernel that `converged` or `decided` says is done
// leaves the rounds (with a precision of 0 none is asked: the cell stops
// at `repetitions`), and its skeleton with it; the cell ends when none is
// left or the next round would overrun its share of the time budget. A
// count's budget (max_seconds) goes to its cells in proportion to the time
// of their rounds, as far as the rounds timed so far tell it, so that each
// gets about as many rounds; what a cell leaves unspent goes to the cells
// after it, and what a count leaves to the next count. Leaves the thread
// budget at the last count.
using expected_sum = std::function<std::uint32_t(std::uint64_t elements)>;
sweep_samples run_sweep(const sweep_plan& plan, sweep_runner& runner,
                        const expected_sum& expected,
                        const converged_rule& converged,
                        const sweep_progress& progress = {},
                        const lessons_rule& decided = {});

}  // namespace parsum

#endif  // PARSUM_SWEEP_MEASURE_RUN_H_

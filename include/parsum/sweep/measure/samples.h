#ifndef PARSUM_SWEEP_MEASURE_SAMPLES_H_
#define PARSUM_SWEEP_MEASURE_SAMPLES_H_

// Header only: what the measuring (run.cc) records, for the analysis.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/counters/counter_figures.h"
#include "parsum/counters/counter_setup.h"
#include "parsum/machine/steal.h"
#include "parsum/sweep/measure/disturbance.h"

namespace parsum {

// A counted sample the process saw disturbed (disturbance.h). Retaken: a
// sample taken right after it, in the same round, stands in the series in
// its place. Not retaken (no retake left): it is the series' own sample.
struct disturbed_sample {
  std::string series;  // a reference's or kernel's name, or "<kernel> skeleton"
  std::uint32_t round = 0;  // 0-based, of the cell's counted rounds
  double seconds = 0.0;     // per call
  disturbance reason = disturbance::none;
  double share = 0.0;  // the evidence, of the sample's time (judge_sample)
  bool retaken = false;
};

// What the rounds of one cell (a thread count at one size) timed for all
// its kernels: round r of every series was run in the same round.
struct cell_samples {
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  bool probe = false;                 // of the plan's probe size
  std::vector<int> cpus;              // thread t on cpus[t]; empty unpinned
  // Whose caches the cell is judged by: `cpus`, or when unpinned the CPUs
  // the measuring assumed the threads on (the mask's first `threads`).
  std::vector<int> assumed_cpus;
  std::vector<double> reference;      // seconds per call, per counted round
  std::vector<double> static_reference;  // the static-division read
  std::vector<double> baseline;       // the sequential baseline
  // The start references (thread_start.h): T threads started and joined;
  // T - 1 of them with the caller as worker 0, when a kernel works so; and,
  // when a kernel meets its workers at a barrier, that skeleton. The last
  // two are empty when no such kernel was measured.
  std::vector<double> thread_start;
  std::vector<double> caller_start;
  std::vector<double> barrier_start;
  std::uint32_t rounds = 0;           // counted rounds
  double elapsed_seconds = 0.0;       // warm-up and rounds, quiet waits too
  std::uint32_t placement_repairs = 0;  // times the OpenMP team had moved
  // What the host took from the cell's CPUs (every CPU when unpinned)
  // over its warm-up and counted rounds (steal.h).
  steal_time steal;
  // Every counted sample judged disturbed, in the order taken, retaken or
  // kept; and the counted samples the series hold, for their share.
  std::vector<disturbed_sample> disturbed;
  std::uint32_t counted_samples = 0;
};

// One kernel's samples in one cell. A kernel leaves the rounds once
// converged, so it may hold fewer than the cell: its round r is the
// cell's round r.
struct kernel_samples {
  std::size_t kernel = 0;  // index into the plan's kernels
  std::size_t cell = 0;    // index into sweep_samples::cells
  std::uint32_t calls = 1;      // back-to-back calls per sample
  std::vector<double> seconds;  // per call, per counted round
  std::uint32_t result = 0;     // the last one, or the first wrong one
  std::vector<counted_round> counted;  // counting rounds, when asked for
  // The kernel's design skeleton, in the same rounds: as many as
  // `seconds`; empty for a kernel without one.
  std::vector<double> skeleton;
  // It left the rounds because every lesson it takes part in was decided
  // at the cell (lessons_rule), not for its precision.
  bool left_decided = false;
};

struct wrong_result {
  std::string_view kernel;
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  std::uint32_t expected = 0;
  std::uint32_t got = 0;
};

// Everything a sweep timed, raw: nothing here is a statistic.
struct sweep_samples {
  std::vector<cell_samples> cells;      // threads-major, then size
  std::vector<kernel_samples> kernels;  // cell by cell, plan order within
  std::vector<wrong_result> wrong;      // at most one per series and cell
  counter_setup counting;  // what the counted rounds counted, and notes
  // The whole sweep's steal, over the CPUs any count ran on.
  steal_time steal;
  std::vector<int> steal_cpus;  // empty: every CPU (unpinned)
  // The runner's take_turn refused a round: the sweep stopped there, and
  // a cell without a counted round was left out.
  bool stopped = false;
};

}  // namespace parsum

#endif  // PARSUM_SWEEP_MEASURE_SAMPLES_H_

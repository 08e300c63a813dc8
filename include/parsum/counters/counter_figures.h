#ifndef PARSUM_COUNTERS_COUNTER_FIGURES_H_
#define PARSUM_COUNTERS_COUNTER_FIGURES_H_

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/counters/counter_setup.h"
#include "parsum/counters/counting_window.h"

namespace parsum {

// One counted sample of a kernel: its calls back to back inside one
// counting window, in a round of its own (never a timed one).
struct counted_round {
  window_counts counts;
  double seconds = 0.0;  // per call, while counted
};

// A figure derived from counts. Absent (valid false) when a count behind it
// could not be read in any round: it is then null or empty, never zero.
struct counter_figure {
  double value = std::numeric_limits<double>::quiet_NaN();
  bool valid = false;
  bool scaled = false;  // some count behind it was multiplexed
};

// The derived figures, each a ratio taken within a round and then the
// median over the counted rounds. The events behind each are named here,
// so the exports can say them.
struct counter_metric {
  std::string_view name;         // field name
  std::string_view unit;
  std::string_view numerator;    // a generic name, or "transfers"
  std::string_view denominator;  // a generic name, "element", "line", "call"
  std::string_view meaning;
  // Whether the figure depends on how long the counted calls took (cycles,
  // time, anything per call that waiting adds to): a counted run slowed by
  // the counting itself shows it, not the kernel. Instructions, misses and
  // transfers per element or line do not.
  bool time_dependent = false;
};
std::span<const counter_metric> counter_metrics();

// Counted rounds that ran more than this much slower than the timed rounds
// they are paired with (median of the per-round ratios) measured a slower
// run than the one timed: their time-dependent figures are marked
// disturbed. 1.25x: below it the ratio is within what two timed rounds of
// a small array differ by on a shared machine; above it a cycle count is a
// quarter or more the counting's own.
inline constexpr double kDisturbedOverhead = 1.25;
bool disturbed_by_counting(double overhead_median);

// The figures of a per-event count that depend on time, by event name:
// cycles, task-clock, context switches and migrations.
bool time_dependent_event(std::string_view event);

struct counter_figures {
  std::uint32_t rounds = 0;  // counted rounds; 0: not counted
  std::vector<std::string> names;        // the setup's events, in order
  std::vector<counter_figure> per_call;  // of each, medians
  counter_figure transfers_per_call;     // the family table's sum
  std::vector<counter_figure> metrics;   // counter_metrics() order
  // Counted call time over the kernel's timed call time, paired by round.
  std::vector<double> overhead_ratios;
};

// 64-byte lines: a line read is 16 of the 32-bit elements.
inline constexpr std::uint64_t kLineBytes = 64;

counter_figures figures_from_rounds(const counter_setup& setup,
                                    std::span<const counted_round> rounds,
                                    std::span<const double> timed_seconds,
                                    std::uint32_t calls,
                                    std::uint64_t elements);

// The count per call of the event named `event` (not of a transfer event:
// "transfers" is their sum), absent if not counted.
counter_figure per_call_figure(const counter_figures& figures,
                               std::string_view event);

// The figure of `metric` (by name) in `figures`, absent if unknown.
counter_figure metric_figure(const counter_figures& figures,
                             std::string_view metric);

}  // namespace parsum

#endif  // PARSUM_COUNTERS_COUNTER_FIGURES_H_

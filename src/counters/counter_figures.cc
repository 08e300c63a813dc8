/*
 * Turns the raw event counts of repeated measuring rounds into per-call figures and ratios.
 * figures_from_rounds reads the counts of each round, divides them by the work done in that round,
 * and hands the quotients to a collector, which reduces them to a median. A round that lacks a
 * count is left out of the figures that need it, so two figures may rest on different rounds. The
 * lookups at the end find results by position, so the result vectors must stay parallel to the
 * event names and to the metric table.
 */
#include "parsum/counters/counter_figures.h"

#include <algorithm>
#include <array>
#include <optional>

namespace parsum {
namespace {

// The denominators "element", "line" and "call" are sizes of the work; any other text is looked up
// as an event name. The order here is also the order of counter_figures::metrics.
constexpr std::array<counter_metric, 8> kMetrics{{
    {"instructions_per_element", "", "instructions", "element",
     "instructions retired per array element summed"},
    {"ipc", "", "instructions", "cycles", "instructions per cycle", true},
    {"cycles_per_element", "", "cycles", "element",
     "cycles per array element summed, over every counted thread", true},
    {"l1d_misses_per_line", "", "L1-dcache-load-misses", "line",
     "L1D read misses per 64-byte line of the array read"},
    {"transfers_per_line", "", "transfers", "line",
     "cache lines taken from another core's cache per 64-byte line read"},
    {"context_switches_per_call", "", "context-switches", "call",
     "context switches per kernel call", true},
    {"migrations_per_call", "", "cpu-migrations", "call",
     "CPU migrations per kernel call", true},
    {"page_faults_per_call", "", "page-faults", "call",
     "page faults per kernel call"},
}};

// The count of `name` in one round: a generic event by name, or the sum of
// the transfer events; none when absent or unreadable.
std::optional<event_count> round_count(const counter_setup& setup,
                                       const window_counts& counts,
                                       std::string_view name) {
  // Event indices come from the setup, so a round of another length cannot be matched to them.
  if (counts.events.size() != setup.events.size()) return std::nullopt;
  if (name == kTransfersName) {
    if (setup.transfer_events.empty()) return std::nullopt;
    event_count sum{0.0, true, false};
    for (const std::size_t e : setup.transfer_events) {
      const event_count& c = counts.events[e];
      // One unreadable member voids the whole sum, as a partial sum would pass for a smaller
      // count.
      if (!c.valid) return std::nullopt;
      sum.value += c.value;
      sum.scaled = sum.scaled || c.scaled;
    }
    return sum;
  }
  for (std::size_t e = 0; e < setup.events.size(); ++e) {
    if (setup.events[e].name != name) continue;
    // An event can be listed both as part of the transfer sum and in its own right; only the
    // latter answers to its name here.
    if (setup.transfer_events.end() !=
        std::find(setup.transfer_events.begin(), setup.transfer_events.end(), e)) {
      continue;
    }
    if (!counts.events[e].valid) return std::nullopt;
    return counts.events[e];
  }
  return std::nullopt;
}

// Needs at least one value, since an empty vector would be indexed out of range. An even count
// averages the middle two: 1, 2, 3, 4 gives 2.5.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Medians over the rounds whose figure could be read.
struct collector {
  std::vector<double> values;
  // Stays set once any round added was scaled, even if the median itself comes from an unscaled
  // one.
  bool scaled = false;
  void add(double v, bool s) {
    values.push_back(v);
    scaled = scaled || s;
  }
  counter_figure figure() const {
    counter_figure f;
    if (values.empty()) return f;
    f.value = median_of(values);
    f.valid = true;
    f.scaled = scaled;
    return f;
  }
};

}  // namespace

std::span<const counter_metric> counter_metrics() { return kMetrics; }

bool disturbed_by_counting(double overhead_median) {
  return overhead_median > kDisturbedOverhead;
}

bool time_dependent_event(std::string_view event) {
  return event == "cycles" || event == "task-clock" ||
         event == "context-switches" || event == "cpu-migrations";
}

namespace {

// What one call is made of, for a metric's denominator.
struct call_size {
  // Calls per round; the two sizes below already include this factor.
  double calls = 1.0;
  double elements = 0.0;  // per round
  double lines = 0.0;     // per round
};

// One metric over the rounds: per round its numerator over its
// denominator, a rate of the elements, lines or calls, or another event.
counter_figure metric_figure(const counter_setup& setup,
                             std::span<const counted_round> rounds,
                             const counter_metric& m, const call_size& size) {
  collector c;
  for (const counted_round& r : rounds) {
    const std::optional<event_count> top =
        round_count(setup, r.counts, m.numerator);
    if (!top) continue;
    double bottom = 0.0;
    bool scaled = top->scaled;
    if (m.denominator == "element") {
      bottom = size.elements;
    } else if (m.denominator == "line") {
      bottom = size.lines;
    } else if (m.denominator == "call") {
      bottom = size.calls;
    } else {
      // The ratio is taken within each round, before the median: 8/4, 9/3 and 10/10 give 2,
      // whereas dividing the median counts would give 9/4 = 2.25.
      const std::optional<event_count> under =
          round_count(setup, r.counts, m.denominator);
      if (!under) continue;
      bottom = under->value;
      scaled = scaled || under->scaled;
    }
    // Skips a round with nothing to divide by, such as zero cycles or an empty array.
    if (bottom <= 0.0) continue;
    c.add(top->value / bottom, scaled);
  }
  return c.figure();
}

}  // namespace

counter_figures figures_from_rounds(const counter_setup& setup,
                                    std::span<const counted_round> rounds,
                                    std::span<const double> timed_seconds,
                                    std::uint32_t calls,
                                    std::uint64_t elements) {
  counter_figures figures;
  figures.rounds = static_cast<std::uint32_t>(rounds.size());
  // Zero calls count as one, which keeps the divisions below defined.
  const double n_calls = std::max<std::uint32_t>(calls, 1);
  // With 1000 elements, 10 calls and 64-byte lines, this gives 10000 elements and 62.5 * 10 = 625
  // lines; partial lines are kept.
  const call_size size{
      n_calls, static_cast<double>(elements) * n_calls,
      static_cast<double>(elements * sizeof(std::uint32_t)) /
          static_cast<double>(kLineBytes) * n_calls};

  for (std::size_t e = 0; e < setup.events.size(); ++e) {
    figures.names.push_back(setup.events[e].name);
    collector c;
    for (const counted_round& r : rounds) {
      if (e < r.counts.events.size() && r.counts.events[e].valid) {
        c.add(r.counts.events[e].value / n_calls, r.counts.events[e].scaled);
      }
    }
    // Pushed even when no round was readable, so that per_call keeps the same indices as names.
    figures.per_call.push_back(c.figure());
  }
  {
    collector c;
    for (const counted_round& r : rounds) {
      if (const auto t = round_count(setup, r.counts, kTransfersName)) {
        c.add(t->value / n_calls, t->scaled);
      }
    }
    figures.transfers_per_call = c.figure();
  }
  for (const counter_metric& m : kMetrics) {
    figures.metrics.push_back(metric_figure(setup, rounds, m, size));
  }
  // Pairs counted and timed rounds by index up to the shorter list; 1.1 s counted against 1.0 s
  // timed gives 1.1.
  for (std::size_t r = 0; r < rounds.size() && r < timed_seconds.size(); ++r) {
    if (timed_seconds[r] > 0.0 && rounds[r].seconds > 0.0) {
      figures.overhead_ratios.push_back(rounds[r].seconds / timed_seconds[r]);
    }
  }
  return figures;
}

counter_figure per_call_figure(const counter_figures& figures,
                               std::string_view event) {
  if (event == kTransfersName) return figures.transfers_per_call;
  for (std::size_t e = 0; e < figures.names.size(); ++e) {
    if (figures.names[e] == event) return figures.per_call[e];
  }
  return {};
}

counter_figure metric_figure(const counter_figures& figures,
                             std::string_view metric) {
  // The second bound makes figures that were never filled in yield an empty figure.
  for (std::size_t m = 0; m < kMetrics.size() && m < figures.metrics.size();
       ++m) {
    if (kMetrics[m].name == metric) return figures.metrics[m];
  }
  return {};
}

}  // namespace parsum

// Cache levels: one thread of the sequential sum reading from each level
// the sizes reach, from the baseline timed in every round.

#include <algorithm>

#include "parsum/common/text.h"
#include "parsum/work/data_set.h"
#include "sweep/analysis/findings_lessons.h"

namespace parsum::lessons {
namespace {

// "the L1", ..., "memory".
std::string level_name(regime r) {
  return r == regime::memory ? std::string("memory")
                             : std::string("the ") + regime_name(r);
}

// Per regime, in L1..memory order, the largest size timed at t threads.
std::vector<const sweep_cell*> largest_per_regime(const sweep_outcome& o,
                                                  std::uint32_t t) {
  std::vector<const sweep_cell*> largest_of;
  for (const regime r : {regime::l1, regime::l2, regime::l3, regime::memory}) {
    const sweep_cell* pick = nullptr;
    for (const sweep_cell& c : o.cells) {
      if (c.threads != t || c.probe || c.sequential_regime != r) continue;
      if (pick == nullptr || c.elements > pick->elements) pick = &c;
    }
    if (pick != nullptr) largest_of.push_back(pick);
  }
  return largest_of;
}

// GB/s per round from the baseline's times: a shorter time is a higher
// rate, so the interval's ends swap.
median_interval baseline_rate(const sweep_cell& c) {
  const median_interval time = median_with_interval(c.baseline);
  const double bytes = static_cast<double>(bytes_of(c.elements));
  median_interval rate = time;
  rate.median = bytes / time.median / 1e9;
  rate.low = bytes / time.high / 1e9;
  rate.high = bytes / time.low / 1e9;
  return rate;
}

// Each step from one level to the next, on the side its whole intervals
// put it: "slower in the L3 than in the L1". `told` says whether any step
// was told apart.
std::vector<std::string> cache_steps(
    const std::vector<const sweep_cell*>& levels,
    const std::vector<median_interval>& rates, bool& told) {
  std::vector<std::string> steps;
  told = false;
  for (std::size_t i = 1; i < levels.size(); ++i) {
    const std::string from = level_name(levels[i - 1]->sequential_regime);
    const std::string to = level_name(levels[i]->sequential_regime);
    const median_interval& a = rates[i - 1];
    const median_interval& b = rates[i];
    if (!enough_rounds(a) || !enough_rounds(b)) {
      steps.push_back("reads " + to + " and " + from +
                      " at rates not told apart (" +
                      too_few_text(std::min(a.n, b.n)) + ")");
    } else if (b.high * kImpreciseMargin <= a.low) {
      steps.push_back("reads slower in " + to + " than in " + from);
      told = true;
    } else if (b.low >= a.high * kImpreciseMargin) {
      steps.push_back("reads faster in " + to + " than in " + from);
      told = true;
    } else {
      steps.push_back("reads " + to + " and " + from +
                      " at rates whose intervals lie less than " +
                      significant_text(kImpreciseMargin, 2) +
                      "x apart (their order not stated)");
    }
  }
  return steps;
}

}  // namespace

finding cache_levels(const sweep_outcome& o, const lesson& l) {
  if (o.sizes.size() < 2 || o.cells.empty()) {
    return l.lacks("not measured; sum's rate in each regime needs several "
                   "sizes, e.g. --elements 2^10-2^28:4.");
  }
  const std::uint32_t t = o.cells.front().threads;
  const std::vector<const sweep_cell*> largest_of = largest_per_regime(o, t);
  if (largest_of.size() < 2) {
    return l.lacks("not shown; every size lies in one regime; widen "
                   "--elements, e.g. 2^10-2^28:4.");
  }
  finding f = l.start();
  std::vector<std::string> parts;
  std::vector<median_interval> rates;
  bool stated = true;
  for (const sweep_cell* c : largest_of) {
    stated &= o.plan.precision_percent <= 0 ||
              half_width_percent(median_with_interval(c->baseline)) <=
                  o.plan.precision_percent;
    rates.push_back(baseline_rate(*c));
    const std::string level = level_name(c->sequential_regime);
    f.figures.push_back({std::string("sum read rate in ") +
                             regime_name(c->sequential_regime) + ", " +
                             size_text(c->elements),
                         "GB/s", rates.back(), true,
                         {point_name(kSum, t, c->elements)}});
    parts.push_back(interval_in_words(rates.back()) + " GB/s in " + level + " (" +
                    size_text(c->elements) + ")");
  }
  if (stated) {
    f.sentence =
        "Cache levels: one thread of sum reads " + list_text(parts) + ".";
    return f;
  }
  bool told = false;
  const std::vector<std::string> steps = cache_steps(largest_of, rates, told);
  if (!told) f.kind = finding_kind::not_stated;
  // These rates come from sum's times alone, unpaired, and are wider than
  // the paired figures whose +/-% the table prints for sum's rows: the
  // sentence names them, or a reader finds those rows within the target.
  f.sentence = "Cache levels: one thread of sum " + list_text(steps) +
               " (as these rates, from sum's times alone, missed " +
               target_text(o) +
               ", a step is stated only where the whole intervals lie " +
               significant_text(kImpreciseMargin, 2) +
               "x apart, and by how much is not)" +
               (told ? std::string() : "; " + state_advice()) + ".";
  return f;
}

}  // namespace parsum::lessons

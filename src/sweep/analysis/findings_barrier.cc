// Barrier: what sum_cpp_bar's barrier phases cost beyond sum_loc_cpp, the
// same team without them, per phase, on the smallest size.

#include <algorithm>
#include <cmath>

#include "parsum/common/text.h"
#include "sweep/analysis/findings_lessons.h"

namespace parsum::lessons {
namespace {

// sum_cpp_bar calls its barrier once for the team and once per round of
// the tree that combines the partial sums: 1 + ceil(log2 T) phases a call.
double barrier_phases(std::uint32_t t) {
  return 1 + std::ceil(std::log2(static_cast<double>(t)));
}

// (bar - loc) per round, in us per barrier phase.
median_interval per_phase_difference(const sweep_point& bar,
                                     const sweep_point& loc, double phases) {
  std::vector<double> per_phase;
  for (std::size_t r = 0; r < std::min(bar.seconds.size(), loc.seconds.size());
       ++r) {
    per_phase.push_back((bar.seconds[r] - loc.seconds[r]) / phases * 1e6);
  }
  return median_with_interval(per_phase);
}

// Whether the two kernels' time ratio, bar / loc per round, clears the
// margin that a ratio from imprecise points needs, on the side of the
// difference: the difference of the same rounds then has a side that
// holds, as a ratio's does. Three default sweeps and three before them,
// none of whose 15-thread points at 512 KiB met a 5 % target, put the
// difference per phase at 279-429 us, every interval above 0 (and the
// ratio far past 1.5), while their intervals did not all overlap: the
// side holds from run to run, the size does not.
bool ratio_clears(const median_interval& ratio, const median_interval& d) {
  if (!enough_rounds(ratio)) return false;
  return (d.low > 0 && ratio.low >= kImpreciseMargin) ||
         (d.high < 0 && ratio.high <= 1.0 / kImpreciseMargin);
}

// What a side claimed from imprecise points adds: that its size is not.
std::string side_only_note(const sweep_outcome& o) {
  return "; how much per barrier phase is not stated, as the points missed " +
         target_text(o) +
         " (from such points a side needs the time ratio's whole interval " +
         margin_text() + ", as here)";
}

// The sentence of a side the difference d per phase lies on; from
// imprecise points (`side_only`) without its size, which `size_note` then
// says is not stated.
std::string shown_sentence(const median_interval& d, bool side_only,
                           const std::string& size_note,
                           const std::string& where) {
  if (d.low > 0) {
    return "Barrier: sum_cpp_bar costs more per call than sum_loc_cpp" +
           where +
           (side_only ? std::string()
                      : ", " + interval_in_words(d) + " us per barrier phase") +
           size_note + ".";
  }
  return "Barrier: sum_cpp_bar was cheaper than sum_loc_cpp by its whole "
         "interval" + where +
         (side_only ? std::string()
                    : ", " + interval_in_words(scaled(d, -1.0)) +
                          " us per phase") +
         ": its caller works as worker 0, which saves a thread start that its "
         "phases do not cost" +
         (side_only ? size_note : std::string()) + ".";
}

// The barrier's sentence from the difference d per phase; sets its kind.
// A difference has no scale of its own to set a direction's margin on, so
// from imprecise points its side is claimed only where the time ratio of
// the same rounds clears the ratio's margin (ratio_clears), and its size
// not at all. Its equivalence margin, `margin` us, is kEquivalenceMargin
// of sum_loc_cpp's own time per phase: the phases are the same as free
// within that share of the call.
void barrier_sentence(finding& f, const sweep_outcome& o,
                      const median_interval& d, const median_interval& ratio,
                      bool stated, double margin, const std::string& where) {
  f.kind = interval_kind(d, difference_form::difference, stated, margin);
  const bool side_only =
      f.kind == finding_kind::not_stated && ratio_clears(ratio, d);
  if (side_only) f.kind = finding_kind::shown;
  const std::string size_note =
      side_only ? side_only_note(o) : confidence_note(d);
  const std::string within =
      "within ±" + significant_text(margin, 2) + " us (" +
      significant_text(kEquivalenceMargin * 100, 2) +
      " % of sum_loc_cpp's time per phase)";
  switch (f.kind) {
    case finding_kind::shown:
      f.sentence = shown_sentence(d, side_only, size_note, where);
      return;
    case finding_kind::too_few_rounds:
    case finding_kind::not_measured:
      f.kind = finding_kind::too_few_rounds;
      f.sentence = "Barrier: sum_cpp_bar against sum_loc_cpp" + where + ": " +
                   too_few_text(d.n) + ".";
      return;
    case finding_kind::not_stated:
      f.sentence = "Barrier: sum_cpp_bar against sum_loc_cpp" + where +
                   ": not stated; the interval of the difference per phase "
                   "excludes 0, but their points missed " + target_text(o) +
                   ", and a difference of times from such points carries no "
                   "claim; " + state_advice() + ".";
      return;
    case finding_kind::indistinguishable:
      f.sentence =
          "Barrier: sum_cpp_bar and sum_loc_cpp are indistinguishable here" +
          where + ": the interval of the difference per phase" +
          (stated ? ", " + interval_in_words(d) + " us," : std::string()) +
          " holds 0, " + within + ".";
      return;
    case finding_kind::undecided:
      f.sentence =
          "Barrier: sum_cpp_bar against sum_loc_cpp" + where +
          ": undecided; the interval of the difference per phase, " +
          interval_in_words(d) + " us, holds 0 but reaches past " + within +
          ".";
      f.decide_seconds = deciding_seconds(d, difference_form::difference,
                                          margin, o.plan.max_seconds);
      return;
  }
}

}  // namespace

finding barrier(const sweep_outcome& o, const lesson& l) {
  const std::uint32_t t = largest_count(o);
  if (auto gap = l.lacks_kernels(o, {kBar, kLoc})) return *gap;
  if (auto gap = l.lacks_count(t, "a barrier")) return *gap;
  const std::uint64_t n = smallest_measured(o);
  const sweep_point* bar = point_at(o, kBar, t, n);
  const sweep_point* loc = point_at(o, kLoc, t, n);
  if (bar == nullptr || loc == nullptr) return l.lacks("no paired points.");
  // From memory the read sets both kernels' time and their difference is
  // the noise of two memory-bound reads, not a barrier's cost: a phase is
  // a few microseconds, a 1 GiB read tens of milliseconds. Where the caches
  // are not known, nothing says where the data lived.
  const bool caches_known = o.caches.l1d != 0 || o.caches.l2 != 0 ||
                            o.caches.l3 != 0;
  if (caches_known && bar->data_regime == regime::memory) {
    return l.lacks("not measured; its smallest size, " + size_text(n) +
                   ", lies in memory, where the read sets the time: add a "
                   "size in cache, e.g. --elements 2^12," +
                   std::to_string(n) + ".");
  }
  const double phases = barrier_phases(t);
  const median_interval d = per_phase_difference(*bar, *loc, phases);
  finding f = l.start();
  f.figures.push_back({"(sum_cpp_bar - sum_loc_cpp) time per barrier phase at " +
                           std::to_string(t) + " threads, " + size_text(n),
                       "us", d, true, {name_of(*bar), name_of(*loc)}});
  const double loc_per_phase =
      median_with_interval(loc->seconds).median / phases * 1e6;
  const median_interval ratio =
      median_with_interval(per_round_ratios(bar->seconds, loc->seconds));
  barrier_sentence(f, o, d, ratio, precise(o, {bar, loc}),
                   kEquivalenceMargin * loc_per_phase,
                   " at " + std::to_string(t) + " threads (" +
                       std::to_string(static_cast<int>(phases)) +
                       " phases), " + size_text(n));
  finding_figure c;
  if (counter_figure_of(*bar, "context_switches_per_call",
                        "sum_cpp_bar context switches per call", c)) {
    f.figures.push_back(c);
  }
  return f;
}

}  // namespace parsum::lessons

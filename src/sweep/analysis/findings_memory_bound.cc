// Memory bound: where sum_par's speedup on a memory-sized array stops
// growing, and the share of the read ceiling it stops at.

#include <algorithm>

#include "parsum/common/text.h"
#include "sweep/analysis/findings_lessons.h"

namespace parsum::lessons {
namespace {

// From points that missed the target the count where the speedup stops
// cannot be placed, but a speedup far below the thread count, beside a read
// reference that falls as far short, still shows that the threads share
// the memory's bandwidth: the reference, divided dynamically, is the most
// this machine reads, so sum_par's own division is not what holds it.
// Each side is claimed as an imprecise ratio's is: the largest count's
// whole speedup interval, sum_par's and the reference's,
// kImpreciseMargin times below linear. On the shared development host the
// 15-thread speedup at 1 GiB read 1.6 to 2.9 over nine runs, never near
// the 10 this asks for, while the count it stopped at moved from 2 to 15.
std::optional<finding> far_below_linear(const sweep_outcome& o,
                                        const lesson& l,
                                        const sweep_point& top,
                                        const std::string& unstated_why) {
  const sweep_cell* cell = cell_at(o, top.threads, top.elements);
  const double linear = static_cast<double>(top.threads);
  const auto below = [linear](const median_interval& m) {
    return enough_rounds(m) && m.high * kImpreciseMargin < linear;
  };
  if (top.threads < 2 || cell == nullptr || !below(top.speedup) ||
      !below(cell->memory_bound)) {
    return std::nullopt;
  }
  finding f = l.start();
  const std::string at_count = " at " + threads_text(top.threads);
  const std::string count = std::to_string(top.threads);
  f.figures.push_back({"sum_par speedup over the sequential sum" + at_count,
                       "x", top.speedup, true, {name_of(top)}});
  f.figures.push_back({"read reference speedup over the sequential sum" +
                           at_count,
                       "x", cell->memory_bound, true,
                       {"read reference/threads:" + count +
                        "/elements:" + std::to_string(top.elements)}});
  f.sentence = "Memory bound:" + at_count +
               " the speedup of sum_par and that of the read reference, the "
               "most this machine reads, stay far below " + count +
               " (each whole interval under " +
               significant_text(linear / kImpreciseMargin, 2) + ", " + count +
               " / " + significant_text(kImpreciseMargin, 2) +
               "): more threads only share the memory's bandwidth; where "
               "sum_par's speedup stops growing, and how large it is, is not "
               "stated, as " + unstated_why + ".";
  f.condition += "; from points that missed the precision target, only "
                 "that at the largest count the whole speedup intervals of "
                 "sum_par and of the read reference lie " +
                 significant_text(kImpreciseMargin, 2) +
                 " times below the count";
  return f;
}

// Where the counts `at` cannot place where sum_par's speedup stops
// growing, the finding instead: what the run lacked, or, from points that
// missed the target, the side far_below_linear claims or why none is.
std::optional<finding> memory_bound_gap(const sweep_outcome& o,
                                        const lesson& l,
                                        const std::vector<const sweep_point*>& at) {
  if (at.empty()) return l.lacks("sum_par has no points.");
  if (at.back()->data_regime != regime::memory) {
    return l.lacks("not shown; the largest array, " +
                   size_text(o.largest_size()) +
                   ", fits in the caches; add a memory-sized one such as "
                   "--elements 2^28.");
  }
  if (at.size() < 2) {
    return l.lacks("not shown; sum_par was timed at one thread count; add "
                   "counts to --threads.");
  }
  for (const sweep_point* p : at) {
    if (enough_rounds(p->speedup)) continue;
    finding f = l.lacks("where sum_par's speedup stops growing is not stated, " +
                        too_few_text(p->speedup.n) + "; use --repetitions " +
                        std::to_string(kClaimRounds) + " or more.");
    f.kind = finding_kind::too_few_rounds;
    return f;
  }
  std::size_t missed = 0;
  std::size_t moved = 0;  // of those, in cells the host moved
  for (const sweep_point* p : at) {
    if (precise(o, {p})) continue;
    ++missed;
    moved += moved_at(o, p->threads, p->elements) ? 1 : 0;
  }
  if (missed == 0) return std::nullopt;
  // More rounds do not undo a cell the host moved (warnings.h): the advice
  // to take them would send the user after the wrong cause.
  const std::string why =
      moved == 0 ? state_advice()
                 : "at " + std::to_string(moved) + " of them the read "
                   "reference took two levels of time (see the warnings), "
                   "which more rounds do not undo";
  const std::string missed_text =
      std::to_string(missed) + " of sum_par's " + std::to_string(at.size()) +
      " points on the largest array missed " + target_text(o) + " or drifted";
  if (auto side = far_below_linear(o, l, *at.back(), missed_text + "; " + why)) {
    return side;
  }
  // Measured, but too imprecise to place: not a lesson the run lacked.
  finding f = l.lacks("not stated; " + missed_text +
                      ", so where its speedup stops growing is within this "
                      "run's noise; " + why + ".");
  f.kind = finding_kind::not_stated;
  f.condition += "; every one of those points reached the precision target";
  return f;
}

// Where sum_par stops but the read ceiling, the reference divided
// dynamically, still grows past `stop` by its whole interval, it is not
// the memory's bandwidth that stops sum_par: on 3 CPUs of the development
// guest sum_par stopped at 2 threads, at 57.6 GB/s, while the ceiling rose
// from 58 GB/s to 67 at 3 and std_reduce reached it. Then the text says so,
// with the two ceiling speedups beside it; else empty.
std::string ceiling_still_grows(const sweep_outcome& o, finding& f,
                                const sweep_point& stop,
                                const sweep_point& top) {
  if (&stop == &top) return "";
  const sweep_cell* at_stop = cell_at(o, stop.threads, stop.elements);
  const sweep_cell* at_top = cell_at(o, top.threads, top.elements);
  if (at_stop == nullptr || at_top == nullptr ||
      !enough_rounds(at_stop->memory_bound) ||
      !enough_rounds(at_top->memory_bound) ||
      !(at_top->memory_bound.low > at_stop->memory_bound.high)) {
    return "";
  }
  for (const sweep_point* p : {&stop, &top}) {
    f.figures.push_back(
        {"read reference speedup over the sequential sum at " +
             threads_text(p->threads),
         "x", cell_at(o, p->threads, p->elements)->memory_bound, true,
         {"read reference/threads:" + std::to_string(p->threads) +
          "/elements:" + std::to_string(p->elements)}});
  }
  return "; yet the read reference, divided dynamically, still grows, from " +
         interval_in_words(at_stop->memory_bound) + " times at " +
         std::to_string(stop.threads) + " threads to " +
         interval_in_words(at_top->memory_bound) + " at " +
         std::to_string(top.threads) +
         ", so it is not the memory's bandwidth that stops sum_par there";
}

// The first count whose speedup interval overlaps the best one and that no
// larger count beats by its whole interval.
const sweep_point* saturation_count(const std::vector<const sweep_point*>& at) {
  const sweep_point* best = at.front();
  for (const sweep_point* p : at) {
    if (p->speedup.median > best->speedup.median) best = p;
  }
  for (std::size_t i = 0; i < at.size(); ++i) {
    const sweep_point* p = at[i];
    if (disjoint(p->speedup, best->speedup)) continue;
    const bool beaten = std::any_of(
        at.begin() + static_cast<std::ptrdiff_t>(i) + 1, at.end(),
        [p](const sweep_point* q) { return q->speedup.low > p->speedup.high; });
    if (!beaten) return p;
  }
  return best;
}

}  // namespace

finding memory_bound(const sweep_outcome& o, const lesson& l) {
  if (auto gap = l.lacks_kernels(o, {kPar})) return *gap;
  const std::vector<const sweep_point*> at = on_largest(o, kPar);
  if (auto gap = memory_bound_gap(o, l, at)) return *gap;
  const sweep_point* stop = saturation_count(at);
  finding f = l.start();
  const std::string at_count = " at " + threads_text(stop->threads);
  f.figures.push_back({"sum_par speedup over the sequential sum" + at_count,
                       "x", stop->speedup, true, {name_of(*stop)}});
  f.figures.push_back({"sum_par read rate" + at_count, "GB/s", stop->rate, true,
                       {name_of(*stop)}});
  f.figures.push_back({"sum_par share of the read ceiling" + at_count, "%",
                       scaled(stop->ceiling_share, 100.0), true,
                       {name_of(*stop)}});
  const bool still_growing = stop == at.back() &&
                             disjoint(at[at.size() - 2]->speedup, stop->speedup);
  const std::string ceiling_text = ceiling_still_grows(o, f, *stop, *at.back());
  const std::string figures_text =
      with_unit(stop->rate, "GB/s") + ", " +
      with_unit(stop->ceiling_share, "%", 100) +
      " of the read ceiling, a speedup of " + interval_in_words(stop->speedup);
  f.sentence =
      still_growing
          ? "Memory bound: sum_par's speedup still grows at the largest count, " +
                threads_text(stop->threads) + ": " + figures_text + "."
          : "Memory bound: sum_par's speedup stops growing" + at_count +
                ", at " + figures_text + confidence_note(stop->speedup) +
                (ceiling_text.empty()
                     ? "; more threads only share the memory's bandwidth"
                     : ceiling_text) +
                ".";
  return f;
}

}  // namespace parsum::lessons

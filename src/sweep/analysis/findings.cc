#include "parsum/sweep/analysis/findings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "parsum/sweep/analysis/interval_text.h"
#include "sweep/analysis/findings_lessons.h"

namespace parsum {
namespace {

using lessons::lesson;

// Each lesson: its id, the name its sentence opens with, the condition
// under which it is stated, and what states it (findings_<id>.cc).
struct lesson_row {
  lesson about;
  finding (*of)(const sweep_outcome&, const lesson&);
};
const lesson_row kLessons[] = {
    {{"memory_bound", "Memory bound",
      "the largest array is memory-sized; the count T is the first "
      "whose speedup interval overlaps the best one and that no "
      "larger count beats by its whole interval"},
     lessons::memory_bound},
    {{"false_sharing", "False sharing",
      "at every count above 1 on the largest array, "
      "sum_par_rr_no_cache's time over sum_par_rr's in the same "
      "rounds; slower where the whole interval is above 1"},
     lessons::false_sharing},
    {{"round_robin", "Round-robin division",
      "sum_par_rr's time over sum_par's in the same rounds on the "
      "largest array; stated at the largest count, slower where the "
      "whole interval is above 1"},
     lessons::round_robin},
    {{"thread_start", "Thread start",
      "several sizes; on the smallest, where the fixed cost leads, "
      "at the largest count; more costly where the time ratio's "
      "whole interval is above 1; break-even: the smallest size "
      "from which the whole speedup interval is above 1"},
     lessons::thread_start},
    {{"barrier", "Barrier",
      "at the largest count on the smallest size timed, where the "
      "fixed cost leads; per-round difference of the two kernels' "
      "times divided by the 1 + ceil(log2 T) barrier phases; shown "
      "where its interval excludes 0"},
     lessons::barrier},
    {{"combining", "Combining",
      "sum_cpp_mtx's time over sum_loc_cpp's in the same rounds at "
      "the largest count, on the smallest size timed and on the "
      "largest; a difference only where the whole interval is off 1"},
     lessons::combining},
    {{"production", "Production reductions",
      "each production reduction's time over sum_par's in the same "
      "rounds at the largest count on the largest array; faster or "
      "slower only where the whole interval is off 1"},
     lessons::production},
    {{"cache_levels", "Cache levels",
      "several sizes in two regimes or more; the sequential sum "
      "(the baseline timed in every round) at the first count, on "
      "the largest size of each regime"},
     lessons::cache_levels},
};

// What every lesson's claims also rest on (findings.h, interval_kind),
// built from the constants that decide it.
std::string claim_condition() {
  return "; from points that missed the precision target or drifted, a "
         "ratio's claim needs its whole interval " +
         lessons::margin_text() +
         ", a difference of times a side only where the two times' "
         "ratio clears that margin, and no figure's size is stated; \"indistinguishable\" means the same within " +
         equivalence_text() +
         ": an interval wholly inside it, holding the null or, from such "
         "points, off it by less (one that holds the null and reaches "
         "beyond is undecided); an interval of fewer than " +
         std::to_string(kClaimRounds) + " rounds carries no claim";
}

}  // namespace

namespace {

// A ratio is judged on the scale of its logarithm, where its margin and
// its interval's arms are distances from 0 as a difference's are.
double on_scale(double value, difference_form form) {
  return form == difference_form::ratio ? std::log(value) : value;
}

bool within_margin(const median_interval& m, difference_form form,
                   double margin) {
  if (form == difference_form::difference) {
    return -margin <= m.low && m.high <= margin;
  }
  return 1.0 / (1.0 + margin) <= m.low && m.high <= 1.0 + margin;
}

// The budget that would decide every undecided ratio of a finding: the
// largest any of them needs.
double deciding_budget(const finding& f, double max_seconds) {
  double seconds = 0.0;
  for (const finding_figure& figure : f.figures) {
    if (!figure.has_interval || figure.unit != "x") continue;
    seconds = std::max(seconds, deciding_seconds(figure.value,
                                                 difference_form::ratio,
                                                 kEquivalenceMargin,
                                                 max_seconds));
  }
  return seconds;
}

}  // namespace

finding_kind interval_kind(const median_interval& m, difference_form form,
                           bool precise_points, double margin) {
  if (m.n == 0 || !std::isfinite(m.low) || !std::isfinite(m.high)) {
    return finding_kind::not_measured;
  }
  if (!lessons::enough_rounds(m)) return finding_kind::too_few_rounds;
  const double null_value = form == difference_form::ratio ? 1.0 : 0.0;
  if (m.low <= null_value && null_value <= m.high) {
    return within_margin(m, form, margin) ? finding_kind::indistinguishable
                                          : finding_kind::undecided;
  }
  if (precise_points) return finding_kind::shown;
  // Which side of the null an imprecise interval lies on may not hold in
  // the next run, but that the difference lies within the margin does: the
  // run's noise widens the interval, it does not move it out of the margin.
  if (within_margin(m, form, margin)) return finding_kind::indistinguishable;
  if (form == difference_form::difference) return finding_kind::not_stated;
  const bool clears = m.low >= kImpreciseMargin ||
                      m.high <= 1.0 / kImpreciseMargin;
  return clears ? finding_kind::shown : finding_kind::not_stated;
}

double deciding_seconds(const median_interval& m, difference_form form,
                        double margin, double max_seconds) {
  if (interval_kind(m, form, true, margin) != finding_kind::undecided) {
    return 0.0;
  }
  // The arms of the interval about its median, and the room each has:
  // within the margin, or short of the null on the side it must clear.
  const double median = on_scale(m.median, form);
  const double below = median - on_scale(m.low, form);
  const double above = on_scale(m.high, form) - median;
  const double limit = on_scale(form == difference_form::ratio
                                    ? 1.0 + margin
                                    : margin,
                                form);
  const double none = std::numeric_limits<double>::infinity();
  // A median beyond the margin can only clear the null; one on it only
  // fit in the margin.
  const double fit = std::fabs(median) < limit
                         ? std::max(below / (limit + median),
                                    above / (limit - median))
                         : none;
  const double clear = median > 0   ? below / median
                       : median < 0 ? above / -median
                                    : none;
  const double shrink = std::min(fit, clear);
  if (!std::isfinite(shrink) || shrink <= 1.0) return 0.0;
  return max_seconds * shrink * shrink;
}

std::string equivalence_text() {
  return "the ±" + significant_text(kEquivalenceMargin * 100, 2) +
         " % margin";
}

const char* finding_kind_name(finding_kind kind) {
  switch (kind) {
    case finding_kind::shown:
      return "shown";
    case finding_kind::indistinguishable:
      return "indistinguishable";
    case finding_kind::not_stated:
      return "not stated";
    case finding_kind::undecided:
      return "undecided";
    case finding_kind::too_few_rounds:
      return "too few rounds";
    case finding_kind::not_measured:
      return "not measured";
  }
  return "shown";
}

std::string point_name(std::string_view kernel, std::uint32_t threads,
                       std::uint64_t elements) {
  return std::string(kernel) + "/threads:" + std::to_string(threads) +
         "/elements:" + std::to_string(elements);
}

std::vector<finding> run_findings(const sweep_outcome& o) {
  std::vector<finding> all;
  for (const lesson_row& row : kLessons) all.push_back(row.of(o, row.about));
  for (finding& f : all) {
    if (f.kind != finding_kind::not_measured) f.condition += claim_condition();
    if (f.kind == finding_kind::undecided && f.decide_seconds == 0.0) {
      f.decide_seconds = deciding_budget(f, o.plan.max_seconds);
    }
    if (f.kind == finding_kind::undecided) f.on_moved_cells = lessons::on_moved_cell(o, f);
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const finding& a, const finding& b) {
                     return static_cast<int>(a.kind) < static_cast<int>(b.kind);
                   });
  return all;
}

}  // namespace parsum

#include "parsum/sweep/analysis/findings.h"

#include <algorithm>
#include <cmath>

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
         ", a difference of times carries none, and no figure's size is "
         "stated; an interval of fewer than " +
         std::to_string(kClaimRounds) + " rounds carries no claim";
}

}  // namespace

finding_kind interval_kind(const median_interval& m, difference_form form,
                           bool precise_points) {
  if (m.n == 0 || !std::isfinite(m.low) || !std::isfinite(m.high)) {
    return finding_kind::not_measured;
  }
  if (!lessons::enough_rounds(m)) return finding_kind::too_few_rounds;
  const double null_value = form == difference_form::ratio ? 1.0 : 0.0;
  if (m.low <= null_value && null_value <= m.high) {
    return finding_kind::indistinguishable;
  }
  if (precise_points) return finding_kind::shown;
  if (form == difference_form::difference) return finding_kind::not_stated;
  const bool clears = m.low >= kImpreciseMargin ||
                      m.high <= 1.0 / kImpreciseMargin;
  return clears ? finding_kind::shown : finding_kind::not_stated;
}

const char* finding_kind_name(finding_kind kind) {
  switch (kind) {
    case finding_kind::shown:
      return "shown";
    case finding_kind::indistinguishable:
      return "indistinguishable";
    case finding_kind::not_stated:
      return "not stated";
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
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const finding& a, const finding& b) {
                     return static_cast<int>(a.kind) < static_cast<int>(b.kind);
                   });
  return all;
}

}  // namespace parsum

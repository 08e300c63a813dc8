// Round-robin division: sum_par_rr, which hands element i to thread i mod T,
// against sum_par's blocks, at the largest count on the largest array.

#include "parsum/common/text.h"
#include "sweep/analysis/findings_lessons.h"

namespace parsum::lessons {
namespace {

// The sentence of sum_par_rr over sum_par at the largest count.
std::string round_robin_sentence(const sweep_outcome& o, const verdict& v,
                                 bool moved, const std::string& where) {
  // sum_par_rr's time over sum_par's: above 1, round robin is the slower. Both side tests require
  // the kind `shown`, so the switch below words the verdicts that claim no side.
  const median_interval& r = v.ratio;
  if (v.above()) {
    return "Round-robin division: sum_par_rr, which hands element i to "
           "thread i mod T and stores every partial sum, is slower than "
           "sum_par by its whole interval" + where +
           (v.stated ? ", taking " + interval_in_words(r) + " times as long" +
                           confidence_note(r)
                     : unstated(o)) +
           ".";
  }
  if (v.below()) {
    return "Round-robin division: sum_par_rr was faster than sum_par by its "
           "whole interval" + in_brackets(r, v.stated) + where + ".";
  }
  switch (v.kind) {
    case finding_kind::too_few_rounds:
      return "Round-robin division: sum_par_rr against sum_par" + where +
             ": " + too_few_text(r.n) + ".";
    // For example, with a margin of 1.5, an interval of [1.1, 1.3] from imprecise points excludes
    // 1 but does not clear the margin, so no side is claimed. `moved` matters only here, where it
    // picks the advice.
    case finding_kind::not_stated:
      return "Round-robin division: sum_par_rr against sum_par" + where +
             ": not stated; the ratio's interval excludes 1 but lies less "
             "than " + margin_text() + ", and its points missed " +
             target_text(o) + "; " + state_advice(moved) + ".";
    case finding_kind::undecided:
      return "Round-robin division: sum_par_rr against sum_par" + where +
             ": undecided; the ratio's interval" + in_brackets(r, v.stated) +
             " holds 1 but reaches past " + equivalence_text() + ".";
    default:
      return "Round-robin division: sum_par_rr and sum_par are "
             "indistinguishable here" + where + ": the ratio's interval" +
             in_brackets(r, v.stated) + " holds 1.";
  }
}

}  // namespace

finding round_robin(const sweep_outcome& o, const lesson& l) {
  if (auto gap = l.lacks_kernels(o, {kRr, kPar})) return *gap;
  finding f = l.start();
  const std::uint32_t t = largest_count(o);
  // Each pass overwrites this with a higher count's ratio, as on_largest orders points by count,
  // while add_ratio keeps every count's ratio among the figures. The sentence judges only the
  // final value.
  median_interval last;
  for (const sweep_point* rr : on_largest(o, kRr)) {
    if (const sweep_point* par = point_at(o, kPar, rr->threads, rr->elements)) {
      last = add_ratio(f, o, *rr, *par).ratio;
    }
  }
  // No figure means no count had both kernels, so `last` was never assigned. This test has to come
  // before the counter figures are added, since those would also fill the list.
  if (f.figures.empty()) return l.lacks("no paired points.");
  const sweep_point* rr = point_at(o, kRr, t, o.largest_size());
  const sweep_point* par = point_at(o, kPar, t, o.largest_size());
  if (rr == nullptr) return l.lacks("no point at the largest count.");
  // The last ratio is the largest count's, its pair present or not.
  const verdict v = ratio_verdict(last, precise(o, {rr, par}));
  // Must return here: the switch in round_robin_sentence has no case for not_measured, and its
  // default would call the two kernels indistinguishable.
  if (v.kind == finding_kind::not_measured) return l.lacks("no paired rounds.");
  f.sentence = round_robin_sentence(
      o, v, moved_at(o, rr->threads, rr->elements), " at " + threads_text(rr->threads) + ", " + size_text(rr->elements));
  f.kind = v.kind;
  // The counters only add figures beside the ratios; the sentence and the kind are already settled
  // and do not depend on them.
  add_counter_pair(f, *rr, par, "l1d_misses_per_line",
                   "L1D misses per line read");
  return f;
}

}  // namespace parsum::lessons

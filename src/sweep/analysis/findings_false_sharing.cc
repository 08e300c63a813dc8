// False sharing: sum_par_rr_no_cache, whose threads' slots share cache
// lines, against sum_par_rr, whose slots are padded, at every count above 1.

#include "parsum/common/text.h"
#include "sweep/analysis/findings_lessons.h"

namespace parsum::lessons {
namespace {

// sum_par_rr_no_cache against sum_par_rr at each count above 1 on the
// largest array, sorted by verdict.
struct sharing_verdicts {
  // Thread counts as text, ready for list_text. sort_verdict puts each compared count in exactly
  // one of these lists, so the sentences built from them name no count twice.
  std::vector<std::string> slower, faster, held, unclear, undecided, few;
  std::size_t fewest_rounds = 0;
  bool all_precise = true;
  std::size_t unclear_moved = 0;  // of `unclear`, on cells the host moved
  // Null exactly as long as `slower` is empty, which is how false_sharing chooses between its two
  // kinds of sentence.
  const sweep_point* worst = nullptr;  // the slowest by its median
  median_interval worst_ratio;
};

// Files one count under the first test that fits: the side of the ratio first, then the kind of
// verdict. The lists fill in the order of the calls, and that is the order in which the sentences
// name the counts.
void sort_verdict(sharing_verdicts& v, const verdict& r,
                  const sweep_point* shared, bool moved) {
  const std::string count = std::to_string(shared->threads);
  if (r.above()) {
    v.slower.push_back(count);
    // The strict comparison keeps the earlier count when two medians are equal.
    if (v.worst == nullptr || r.ratio.median > v.worst_ratio.median) {
      v.worst = shared;
      v.worst_ratio = r.ratio;
    }
  } else if (r.below()) {
    v.faster.push_back(count);
  } else if (r.kind == finding_kind::too_few_rounds) {
    v.few.push_back(count);
    // 0 means no such count yet. The smallest number of rounds is kept because one figure speaks
    // for all of `few`: after counts with 4 and 3 rounds, the text gives 3.
    if (v.fewest_rounds == 0 || r.ratio.n < v.fewest_rounds) {
      v.fewest_rounds = r.ratio.n;
    }
  } else if (r.kind == finding_kind::not_stated) {
    v.unclear.push_back(count);
    v.unclear_moved += moved ? 1 : 0;
  } else if (r.kind == finding_kind::undecided) {
    v.undecided.push_back(count);
  } else {
    // Takes whatever kind is left, so a kind added to finding_kind would be reported as
    // indistinguishable unless it gets a branch above.
    v.held.push_back(count);
  }
}

// Compares the two kernels count by count. add_ratio is handed the finding along with each pair,
// so this runs once per finding, after l.start().
sharing_verdicts sharing_ratios(finding& f, const sweep_outcome& o) {
  sharing_verdicts v;
  for (const sweep_point* shared : o.points_of(kRrNoCache)) {
    if (shared->threads < 2 || shared->elements != o.largest_size()) continue;
    const sweep_point* padded =
        point_at(o, kRr, shared->threads, shared->elements);
    // A count without its padded partner has no ratio and appears in none of the lists.
    if (padded == nullptr) continue;
    const verdict r = add_ratio(f, o, *shared, *padded);
    v.all_precise &= r.stated;
    sort_verdict(v, r, shared,
                 moved_at(o, shared->threads, shared->elements));
  }
  return v;
}

// "; at 2 and 3 threads, too few rounds to tell: 3 rounds, a claim needs 5".
std::string sharing_too_few(const sharing_verdicts& v) {
  if (v.few.empty()) return "";
  return "; at " + list_text(v.few) + " threads, " +
         too_few_text(v.fewest_rounds);
}

// "; not stated at 4 threads: ..." for ratios that exclude 1 by too little
// for their imprecise points.
std::string sharing_unclear(const sweep_outcome& o, const sharing_verdicts& v) {
  if (v.unclear.empty()) return "";
  // The advice is told that the host moved the cells only if that holds for every unclear count: 2
  // moved of 3 passes false.
  return "; not stated at " + list_text(v.unclear) +
         " threads: each ratio's interval excludes 1 but lies less than " +
         margin_text() + ", and its points missed " + target_text(o) + "; " +
         state_advice(v.unclear_moved == v.unclear.size());
}

// "; undecided at 4 threads: ..." for ratios that hold 1 but reach past
// the equivalence margin.
std::string sharing_undecided(const sharing_verdicts& v) {
  if (v.undecided.empty()) return "";
  return "; undecided at " + list_text(v.undecided) +
         " threads: each ratio's interval holds 1 but reaches past " +
         equivalence_text();
}

// Where no count showed sum_par_rr_no_cache slower.
void sharing_unclaimed(finding& f, const sweep_outcome& o,
                       const sharing_verdicts& v) {
  const std::string size = on_size(o, o.largest_size());
  // Parts with no counts are empty strings, so this may be just the full stop. The order matters
  // below, where the text is cut at its first " at ".
  const std::string ending =
      sharing_unclear(o, v) + sharing_undecided(v) + sharing_too_few(v) + ".";
  if (!v.faster.empty()) {
    f.sentence = "False sharing: not shown here; sum_par_rr_no_cache was "
                 "faster than sum_par_rr by its whole interval at " +
                 list_text(v.faster) + " threads" + size +
                 (v.held.empty() ? std::string()
                  : v.unclear.empty() && v.undecided.empty() && v.few.empty()
                      ? std::string(" and indistinguishable elsewhere")
                      : " and indistinguishable at " + list_text(v.held) +
                            " threads") +
                 ending;
    return;
  }
  // Nothing is faster, held or unclear here, so the ending opens with the undecided part. From ";
  // undecided at 4 threads: ..." the cut drops "; undecided", which the sentence has already said,
  // and keeps " at 4 threads: ...".
  if (v.held.empty() && v.unclear.empty() && !v.undecided.empty()) {
    f.kind = finding_kind::undecided;
    f.sentence = "False sharing: sum_par_rr_no_cache against sum_par_rr" +
                 size + ": undecided" + ending.substr(ending.find(" at "));
    return;
  }
  if (v.held.empty() && v.unclear.empty()) {
    f.kind = finding_kind::too_few_rounds;
    f.sentence = "False sharing: sum_par_rr_no_cache against sum_par_rr at " +
                 list_text(v.few) + " threads" + size + ": " +
                 too_few_text(v.fewest_rounds) + ".";
    return;
  }
  // `unclear` cannot be empty here, or the branch above would have returned. The ending therefore
  // opens with "; not stated at", and the cut removes the repeated words in the same way.
  if (v.held.empty()) {
    f.kind = finding_kind::not_stated;
    f.sentence = "False sharing: sum_par_rr_no_cache against sum_par_rr" +
                 size + ": not stated" + ending.substr(ending.find(" at "));
    return;
  }
  // Some counts are indistinguishable, but the finding takes the kind of its least settled part.
  // Counts with too few rounds do not change the kind; they only keep the sentence from saying
  // "every count above 1".
  f.kind = !v.unclear.empty()    ? finding_kind::not_stated
           : !v.undecided.empty() ? finding_kind::undecided
                                  : finding_kind::indistinguishable;
  const bool everywhere =
      v.few.empty() && v.unclear.empty() && v.undecided.empty();
  f.sentence = "False sharing: sum_par_rr_no_cache and sum_par_rr are "
               "indistinguishable here at " +
               (everywhere ? std::string("every count above 1")
                           : list_text(v.held) + " threads") +
               size + ": each ratio's interval holds 1" + ending;
}

}  // namespace

// Any slower count decides the sentence; sharing_unclaimed words the finding only when there is
// none. Indistinguishable counts are left out of the slower sentence, though their ratios were
// compared too.
finding false_sharing(const sweep_outcome& o, const lesson& l) {
  if (auto gap = l.lacks_kernels(o, {kRr, kRrNoCache})) return *gap;
  if (auto gap = l.lacks_count(largest_count(o), "false sharing")) return *gap;
  finding f = l.start();
  const sharing_verdicts v = sharing_ratios(f, o);
  if (v.worst == nullptr) {
    sharing_unclaimed(f, o, v);
    return f;
  }
  // Found again with the same count and size that sharing_ratios used, and it skipped pairs
  // lacking this point.
  const sweep_point* padded =
      point_at(o, kRr, v.worst->threads, v.worst->elements);
  // Only the worst pair decides whether a size is given, since its ratio is the only one quoted.
  // With medians of 1.8 at 4 threads and 2.4 at 8, both counts are listed as slower, but the
  // factor and its precision are those of 8.
  const bool stated = precise(o, {v.worst, padded});
  f.sentence =
      "False sharing: sum_par_rr_no_cache, whose threads' slots share cache "
      "lines, is slower than sum_par_rr by its whole interval at " +
      list_text(v.slower) + " threads" + on_size(o, o.largest_size()) +
      (v.faster.empty() ? "" : ", faster at " + list_text(v.faster)) +
      (stated ? (v.slower.size() == 1
                     ? ", taking "
                     : "; at " + threads_text(v.worst->threads) + " it takes ") +
                    interval_in_words(v.worst_ratio) + " times as long" +
                    confidence_note(v.worst_ratio)
              : unstated(o)) +
      sharing_unclear(o, v) + sharing_undecided(v) + sharing_too_few(v) + ".";
  add_counter_pair(f, *v.worst, padded, "transfers_per_line",
                   "lines taken from another core's cache per line read");
  return f;
}

}  // namespace parsum::lessons

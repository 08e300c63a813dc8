// Combining: sum_cpp_mtx, whose workers add their sums to one total under a
// mutex, against sum_loc_cpp, whose caller adds padded slots after the
// join, on the smallest and the largest size.

#include "parsum/common/text.h"
#include "sweep/analysis/findings_lessons.h"

namespace parsum::lessons {
namespace {

// What a finding of several ratios ends with where none differs: that the
// kernels' difference makes none, where every interval lies within the
// margin, or that which is faster is not stated.
std::string no_difference_text(const tally& all, bool moved,
                               const std::string& none) {
  if (all.differs) return "";
  // Not stated: the interval excludes 1, so the run did tell them apart;
  // it does not say which way.
  if (all.unclear) return "; which is faster is not stated, and " +
                          state_advice(moved);
  // An undecided part says so itself, and no claim of sameness stands.
  if (all.undecided) return "";
  if (!all.holds_null) return "";  // each part says its rounds were too few
  // Indistinguishable from imprecise points is still within the margin.
  return none;
}

// Where the thread start is most of a call, sum_cpp_mtx's ratio to
// sum_loc_cpp is mostly their starts': it starts T - 1 threads and sums on
// the caller, while sum_loc_cpp starts T. At 512 KiB and 15 threads on the
// development guest mtx took 0.83-0.91 of loc's time and its start
// structure alone 0.89-0.92 of loc's, while T mutex adds cost well under a
// microsecond of a call near 1 ms: read as the cost of combining, that
// ratio taught the wrong lesson. So the part says so, with the two starts'
// ratio of the same rounds beside it. Empty where the start is not most of
// the call or was not timed.
std::string start_note(finding& f, const sweep_outcome& o,
                       const sweep_point& loc, const verdict& v) {
  const sweep_cell* cell = cell_at(o, loc.threads, loc.elements);
  if (cell == nullptr || loc.threads < 2 ||
      cell->caller_start.size() != cell->thread_start.size() ||
      cell->thread_start.size() < kClaimRounds ||
      2.0 * cell->thread_start_time.median < loc.summary.median) {
    return "";
  }
  const std::string count = std::to_string(loc.threads);
  f.figures.push_back(
      {"starting the caller and " + std::to_string(loc.threads - 1) +
           " threads over starting " + count + " threads, doing nothing, at " +
           threads_text(loc.threads) + ", " + size_text(loc.elements),
       "x",
       median_with_interval(
           per_round_ratios(cell->caller_start, cell->thread_start)),
       true,
       {"thread start/threads:" + count +
        "/elements:" + std::to_string(loc.elements)}});
  return "; on " + size_text(loc.elements) +
         " starting the threads is most of a call and sum_cpp_mtx starts one "
         "fewer (its caller is worker 0), so the ratio there is mostly their "
         "starts', not how they combine" +
         (v.stated ? " (the starts alone took " +
                         interval_in_words(f.figures.back().value) + " times)"
                   : std::string());
}

}  // namespace

finding combining(const sweep_outcome& o, const lesson& l) {
  const std::uint32_t t = largest_count(o);
  if (auto gap = l.lacks_kernels(o, {kMtx, kLoc})) return *gap;
  if (auto gap = l.lacks_count(t, "combining")) return *gap;
  finding f = l.start();
  std::vector<std::string> parts;
  std::string note;  // why the smallest size's ratio is not the combining's
  // Parts not stated, and of those on cells the host moved.
  std::size_t unclear = 0;
  std::size_t unclear_moved = 0;
  tally all;
  std::vector<std::uint64_t> sizes{smallest_measured(o)};
  if (o.largest_size() != sizes.front()) sizes.push_back(o.largest_size());
  for (const std::uint64_t n : sizes) {
    const sweep_point* mtx = point_at(o, kMtx, t, n);
    const sweep_point* loc = point_at(o, kLoc, t, n);
    if (mtx == nullptr || loc == nullptr) continue;
    const verdict v = add_ratio(f, o, *mtx, *loc);
    all.add(v);
    if (v.kind == finding_kind::not_stated) {
      ++unclear;
      unclear_moved += moved_at(o, t, n) ? 1 : 0;
    }
    parts.push_back(
        verdict_word(v) +
        in_brackets(v.ratio, v.stated && v.kind != finding_kind::too_few_rounds) +
        " on " + size_text(n));
    if (v.kind != finding_kind::indistinguishable && n != o.largest_size()) {
      note = start_note(f, o, *loc, v);
    }
  }
  if (parts.empty()) return l.lacks("no paired points.");
  f.kind = all.kind();
  f.sentence = "Combining: sum_cpp_mtx, which adds each worker's sum to one "
               "total under a mutex, against sum_loc_cpp, whose caller adds "
               "padded slots after the join, at " + std::to_string(t) +
               " threads: " + list_text(parts) + note +
               no_difference_text(
                   all, unclear_moved == unclear,
                   "; how they combine makes no difference here") +
               (all.shown_unsized ? unstated(o) : "") + ".";
  return f;
}

}  // namespace parsum::lessons

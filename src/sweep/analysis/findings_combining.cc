// Combining: sum_cpp_mtx, whose workers add their sums to one total under a
// mutex, against sum_loc_cpp, whose caller adds padded slots after the
// join, on the smallest and the largest size.

#include "parsum/common/text.h"
#include "sweep/analysis/findings_lessons.h"

namespace parsum::lessons {
namespace {

// What a finding of several ratios ends with where none differs: that the
// kernels' difference makes none, where every interval could tell and held
// 1, or that this run cannot tell.
std::string no_difference_text(const tally& all, const std::string& none) {
  if (all.differs) return "";
  if (all.unclear) return "; this run cannot tell them apart, and " +
                          state_advice();
  // An undecided part says so itself, and no claim of sameness stands.
  if (all.undecided) return "";
  if (!all.holds_null) return "";  // each part says its rounds were too few
  return all.all_stated ? none : "; this run cannot tell them apart";
}

}  // namespace

finding combining(const sweep_outcome& o, const lesson& l) {
  const std::uint32_t t = largest_count(o);
  if (auto gap = l.lacks_kernels(o, {kMtx, kLoc})) return *gap;
  if (auto gap = l.lacks_count(t, "combining")) return *gap;
  finding f = l.start();
  std::vector<std::string> parts;
  tally all;
  std::vector<std::uint64_t> sizes{smallest_measured(o)};
  if (o.largest_size() != sizes.front()) sizes.push_back(o.largest_size());
  for (const std::uint64_t n : sizes) {
    const sweep_point* mtx = point_at(o, kMtx, t, n);
    const sweep_point* loc = point_at(o, kLoc, t, n);
    if (mtx == nullptr || loc == nullptr) continue;
    const verdict v = add_ratio(f, o, *mtx, *loc);
    all.add(v);
    parts.push_back(
        verdict_word(v) +
        in_brackets(v.ratio, v.stated && v.kind != finding_kind::too_few_rounds) +
        " on " + size_text(n));
  }
  if (parts.empty()) return l.lacks("no paired points.");
  f.kind = all.kind();
  f.sentence = "Combining: sum_cpp_mtx, which adds each worker's sum to one "
               "total under a mutex, against sum_loc_cpp, whose caller adds "
               "padded slots after the join, at " + std::to_string(t) +
               " threads: " + list_text(parts) +
               no_difference_text(
                   all, "; how they combine makes no difference here") +
               (all.all_stated || !all.differs ? "" : unstated(o)) + ".";
  return f;
}

}  // namespace parsum::lessons

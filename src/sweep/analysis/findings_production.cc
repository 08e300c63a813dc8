// Production reductions: each of omp_simd, std_reduce and tbb_reduce that
// ran, against sum_par at the largest count on the largest array.

#include "parsum/common/text.h"
#include "sweep/analysis/findings_lessons.h"

namespace parsum::lessons {
namespace {

// "add sum_par and omp_simd, std_reduce or tbb_reduce to --kernels", for
// what of sum_par and the production reductions `known` the run lacks.
std::string production_needs(const sweep_outcome& o, bool none_present,
                             const std::vector<std::string_view>& known) {
  // list_text joins the entries with "and", so the alternatives must go in as one entry. With both
  // sides lacking and omp_simd, std_reduce and tbb_reduce known, that entry is "omp_simd,
  // std_reduce or tbb_reduce", beside sum_par.
  std::vector<std::string> needed;
  if (!has_kernel(o, kPar)) needed.emplace_back(kPar);
  if (none_present) {
    // An empty `known` takes the generic phrase, because front() on an empty vector is undefined.
    std::string one = known.empty() ? std::string("a production reduction")
                                    : std::string(known.front());
    for (std::size_t i = 1; i < known.size(); ++i) {
      one += (i + 1 == known.size() ? " or " : ", ") + std::string(known[i]);
    }
    needed.push_back(one);
  }
  return "add " + list_text(needed) + " to --kernels";
}

}  // namespace

finding production(const sweep_outcome& o, const lesson& l) {
  const std::vector<std::string_view> known = production_kernels();
  std::vector<std::string_view> present;
  for (const std::string_view k : known) {
    if (has_kernel(o, k)) present.push_back(k);
  }
  if (present.empty() || !has_kernel(o, kPar)) {
    return l.lacks("not measured; " +
                   production_needs(o, present.empty(), known) + ".");
  }
  const std::uint32_t t = largest_count(o);
  const std::uint64_t n = o.largest_size();
  // May be null. The loop then skips every kernel, `parts` stays empty, and the finding ends as
  // lacking paired points.
  const sweep_point* par = point_at(o, kPar, t, n);
  finding f = l.start();
  std::vector<std::string> parts;
  tally all;
  for (const std::string_view k : present) {
    const sweep_point* p = point_at(o, k, t, n);
    if (p == nullptr || par == nullptr) continue;
    // The production kernel is the numerator, so a ratio above 1 means it is slower than sum_par.
    // add_ratio also appends the ratio to the figures of `f`.
    const verdict v = add_ratio(f, o, *p, *par);
    all.add(v);
    // These two kinds already say in verdict_word why the run cannot tell, so no ratio follows
    // them even where `stated` is true.
    const bool sized = v.stated && v.kind != finding_kind::too_few_rounds &&
                       v.kind != finding_kind::not_stated;
    parts.push_back(std::string(k) + " " + verdict_word(v) +
                    (sized ? ", " + interval_in_words(v.ratio) + " times its time"
                           : std::string()));
  }
  if (parts.empty()) return l.lacks("no paired points.");
  // Set before the sentence, which reads f.kind to decide whether to append the advice.
  f.kind = all.kind();
  f.sentence = "Production reductions against sum_par at " + threads_text(t) +
               ", " + size_text(n) + ": " + list_text(parts) +
               (all.shown_unsized ? unstated(o) : "") +
               (f.kind == finding_kind::not_stated ? "; " + state_advice(moved_at(o, t, n))
                                                   : std::string()) +
               ".";
  return f;
}

}  // namespace parsum::lessons

// Thread start: what a call costs on the smallest size at the largest
// count, for the kernels that start their threads in every call against
// sum_par's team that outlives it, and from which size each beats the
// sequential sum.

#include "parsum/common/text.h"
#include "sweep/analysis/findings_lessons.h"

namespace parsum::lessons {
namespace {

const cost_summary* cost_of(const sweep_outcome& o, std::string_view kernel,
                            std::uint32_t threads) {
  for (const cost_summary& c : o.costs) {
    if (c.kernel == kernel && c.threads == threads) return &c;
  }
  return nullptr;
}

// A break-even size rests on every size's speedup interval at the count:
// stated only where all of them are precise.
bool all_precise_at(const sweep_outcome& o, std::string_view kernel,
                    std::uint32_t threads) {
  for (const sweep_point* p : o.points_of(kernel)) {
    if (p->threads == threads && !precise(o, {p})) return false;
  }
  return true;
}

// The measured break-even (cost_summary.h) as a sentence says it.
std::string beats_sequential_text(const cost_summary& c) {
  switch (c.measured.what) {
    case break_even::kind::never:
      return "never beats the sequential sum in the sizes measured";
    case break_even::kind::always:
      return "beats the sequential sum at every size measured";
    case break_even::kind::at:
      return "beats the sequential sum from " + size_text(c.measured.elements);
  }
  return "";
}

// Kernel k's break-even size at t threads where it may be stated, or null.
const cost_summary* stated_break_even(const sweep_outcome& o,
                                      std::string_view k, std::uint32_t t) {
  const cost_summary* c = cost_of(o, k, t);
  return c && c->break_even_applies && all_precise_at(o, k, t) ? c : nullptr;
}

// A time per call, in us, with its interval.
finding_figure time_figure(const sweep_point& p) {
  return {std::string(p.kernel) + " time per call on " +
              std::to_string(p.elements) + " elements at " +
              std::to_string(p.threads) + " threads",
          "us", scaled(median_with_interval(p.seconds), 1e6), true,
          {name_of(p)}};
}

// Without several sizes or a count above 1 the costs are not measured; the
// time to start and join idle threads still is.
finding thread_start_unmeasured(const sweep_outcome& o, const lesson& l,
                                std::uint32_t t) {
  finding f = l.lacks(
      "the fixed costs and break-even sizes are not measured; they need "
      "several sizes and a count above 1, e.g. --elements 2^10-2^28:4.");
  for (const sweep_cell& c : o.cells) {
    if (c.threads != t || c.elements != o.largest_size() ||
        c.thread_start_time.n == 0) {
      continue;
    }
    f.figures.push_back({"starting and joining " + std::to_string(t) +
                             " threads that do nothing",
                         "us", scaled(c.thread_start_time, 1e6), true,
                         {"thread start/threads:" + std::to_string(t) +
                          "/elements:" + std::to_string(c.elements)}});
  }
  return f;
}

// How kernel p's time compares with sum_par's, by the ratio's verdict.
std::string against_par_text(const verdict& v) {
  const median_interval& r = v.ratio;
  if (v.above()) {
    return " more than sum_par" +
           (v.stated ? ", " + interval_in_words(r) + " times its time"
                     : std::string(" by its whole interval"));
  }
  if (v.below()) {
    return " less than sum_par by its whole interval" + in_brackets(r, v.stated);
  }
  switch (v.kind) {
    case finding_kind::too_few_rounds:
      return " not told apart from sum_par (" + too_few_text(r.n) + ")";
    case finding_kind::not_stated:
      return " not stated against sum_par (the ratio's interval excludes 1 "
             "but lies less than " + margin_text() + ")";
    case finding_kind::undecided: {
      std::string text(1, ' ');
      text += verdict_word(v);
      return text + " against sum_par" + in_brackets(r, v.stated);
    }
    default:
      return " indistinguishable from sum_par" + in_brackets(r, v.stated);
  }
}

// Kernel p (sum_loc_cpp or sum_cpp_mtx) against sum_par on one call.
std::string thread_start_part(finding& f, const sweep_outcome& o,
                              const sweep_point& p, const sweep_point& par,
                              tally& all) {
  const verdict v = add_ratio(f, o, p, par);
  f.figures.push_back(time_figure(p));
  const median_interval& own = f.figures.back().value;
  // A side without its size still needs its verb: "sum_loc_cpp costs more
  // than sum_par by its whole interval".
  const bool sided = v.above() || v.below();
  std::string part = std::string(p.kernel) +
                     (v.stated ? " costs " + interval_in_words(own) + " us,"
                               : sided ? " costs" : "") +
                     against_par_text(v);
  all.add(v);
  if (const cost_summary* c = stated_break_even(o, p.kernel, p.threads)) {
    part += ", and " + beats_sequential_text(*c);
    if (c->measured.what != break_even::kind::never) {
      f.figures.push_back(
          {std::string(p.kernel) + " break-even size at " +
               std::to_string(p.threads) + " threads",
           "elements", exact(static_cast<double>(c->measured.elements)), false,
           {point_name(p.kernel, p.threads, c->measured.elements)}});
    }
  }
  return part;
}

// sum_par's own part holds only figures: with none stated it says nothing.
std::string par_part(const sweep_outcome& o, const finding& f,
                     const tally& all, std::uint32_t t) {
  std::string part;
  if (all.all_stated) {
    part = "sum_par, whose OpenMP team outlives the call, " +
           interval_in_words(f.figures.back().value) + " us";
  }
  if (const cost_summary* c = stated_break_even(o, kPar, t)) {
    part += (part.empty() ? "sum_par " : ", and ") + beats_sequential_text(*c);
  }
  return part;
}

}  // namespace

finding thread_start(const sweep_outcome& o, const lesson& l) {
  const std::uint32_t t = largest_count(o);
  if (!has_kernel(o, kPar) || (!has_kernel(o, kLoc) && !has_kernel(o, kMtx))) {
    return l.lacks("not measured; " + add_kernels({kLoc, kMtx, kPar}, o) + ".");
  }
  if (o.costs.empty() || t < 2) return thread_start_unmeasured(o, l, t);
  const std::uint64_t n = smallest_measured(o);
  const sweep_point* par = point_at(o, kPar, t, n);
  finding f = l.start();
  std::vector<std::string> parts;
  tally all;
  for (const std::string_view k : {kLoc, kMtx}) {
    const sweep_point* p = point_at(o, k, t, n);
    if (p != nullptr && par != nullptr) {
      parts.push_back(thread_start_part(f, o, *p, *par, all));
    }
  }
  if (par == nullptr || parts.empty()) {
    return l.lacks("no points at " + std::to_string(n) +
                   " elements to compare.");
  }
  f.figures.push_back(time_figure(*par));
  all.all_stated &= precise(o, {par});
  if (std::string own = par_part(o, f, all, t); !own.empty()) {
    parts.push_back(std::move(own));
  }
  f.kind = all.kind();
  f.sentence = "Thread start: a call on " + std::to_string(n) +
               " elements at " + std::to_string(t) + " threads: " +
               list_text(parts) +
               (all.shown_unsized ? unstated(o) : "") + ".";
  return f;
}

}  // namespace parsum::lessons

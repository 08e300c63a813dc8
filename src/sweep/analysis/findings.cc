#include "parsum/sweep/analysis/findings.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <optional>
#include <sstream>

#include "parsum/common/text.h"
#include "parsum/kernels/production.h"
#include "parsum/sweep/analysis/paired.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

// The lessons are about particular kernels of the benchmark, which the
// sentences name: they are looked up by name, as a reader would.
constexpr std::string_view kSum = "sum";
constexpr std::string_view kPar = "sum_par";
constexpr std::string_view kRr = "sum_par_rr";
constexpr std::string_view kRrNoCache = "sum_par_rr_no_cache";
constexpr std::string_view kLoc = "sum_loc_cpp";
constexpr std::string_view kBar = "sum_cpp_bar";
constexpr std::string_view kMtx = "sum_cpp_mtx";

// `digits` significant digits, never fewer decimals than needed for them
// and never an exponent: "2.3", "0.0041", "1234".
std::string number(double value, int digits = 3) {
  if (!std::isfinite(value)) return "-";
  const double magnitude = std::abs(value);
  int decimals = 0;
  if (magnitude > 0) {
    decimals = digits - 1 - static_cast<int>(std::floor(std::log10(magnitude)));
  }
  decimals = std::clamp(decimals, 0, 6);
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

std::string with_interval(const median_interval& m, double scale = 1.0) {
  return number(m.median * scale) + " [" + number(m.low * scale) + ", " +
         number(m.high * scale) + "]";
}

// "1000 elements (3.9 KiB)": the size as the sweep was given it, in the
// bytes every other output names it by.
std::string size_text(std::uint64_t elements) {
  return std::to_string(elements) + " elements (" +
         byte_text(bytes_of(elements)) + ")";
}

median_interval scaled(median_interval m, double by) {
  m.median *= by;
  m.low *= by;
  m.high *= by;
  return m;
}

// A figure without an interval.
median_interval exact(double value, std::size_t n = 1) {
  median_interval m;
  m.n = n;
  m.median = m.low = m.high = value;
  return m;
}

// The least coverage an interval needs to carry a claim: five rounds'
// range (94 %), the default --repetitions, passes; two or three rounds'
// (50 %, 75 %) say too little to call anything slower or faster.
constexpr double kClaimConfidence = 0.9;
// The fewest rounds whose range reaches kClaimConfidence (four reach 88 %).
constexpr std::size_t kClaimRounds = 5;

// How far off 1 a ratio's whole interval must lie to carry a claim when
// its points missed the precision target. Three back-to-back sweeps of
// every kernel at 1-15 threads on a shared 15-CPU machine, none of whose
// points converged, claimed 3 directions from intervals that cleared 1 by
// less (1.02 to 1.37) that another run's median then put on the other
// side; every one of the 37 directions whose interval cleared 1.5 (or
// 1 / 1.5) held in all three.
constexpr double kImpreciseMargin = 1.5;

// Whether an interval is wide enough in rounds to carry any claim.
bool enough_rounds(const median_interval& m) {
  return m.n >= 2 && m.confidence >= kClaimConfidence;
}

// Where a ratio's interval lies against 1: too_few where its rounds are too
// few to carry a claim, overlaps where it holds 1 or, from imprecise
// points, lies less than the margin off it.
enum class side { above, below, overlaps, too_few, unknown };
side against_one(const median_interval& m, bool precise_points = true) {
  if (m.n == 0 || !std::isfinite(m.low) || !std::isfinite(m.high)) {
    return side::unknown;
  }
  if (!enough_rounds(m)) return side::too_few;
  const double margin = precise_points ? 1.0 : kImpreciseMargin;
  if (precise_points ? m.low > 1.0 : m.low >= margin) return side::above;
  if (precise_points ? m.high < 1.0 : m.high <= 1.0 / margin) return side::below;
  return side::overlaps;
}

// "too few rounds to tell: 3 rounds, a claim needs 5": an interval that
// holds 1 and one too short to say anything are different reasons.
std::string too_few_text(std::size_t rounds) {
  return "too few rounds to tell: " + std::to_string(rounds) +
         (rounds == 1 ? " round" : " rounds") + ", a claim needs " +
         std::to_string(kClaimRounds);
}

bool has_kernel(const sweep_outcome& o, std::string_view name) {
  return std::find(o.kernels.begin(), o.kernels.end(), name) != o.kernels.end();
}

// Probe points count: the fixed cost is timed on them.
const sweep_point* point_at(const sweep_outcome& o, std::string_view kernel,
                            std::uint32_t threads, std::uint64_t elements) {
  for (const sweep_point& p : o.points) {
    if (p.kernel == kernel && p.threads == threads && p.elements == elements) {
      return &p;
    }
  }
  return nullptr;
}

std::string name_of(const sweep_point& p) {
  return point_name(p.kernel, p.threads, p.elements);
}

// a's time over b's, round by round: both ran in the same rounds of their
// cell, so a slow moment of the machine hits both.
median_interval time_ratio(const sweep_point& a, const sweep_point& b) {
  return median_with_interval(per_round_ratios(a.seconds, b.seconds));
}

finding_figure ratio_figure(const sweep_point& a, const sweep_point& b) {
  return {std::string(a.kernel) + " / " + std::string(b.kernel) +
              " time per call at " + threads_text(a.threads) + ", " +
              size_text(a.elements),
          "x", time_ratio(a, b), true, {name_of(a), name_of(b)}};
}

// "(5 rounds: the interval is their range, at 94 % confidence)" where the
// rounds are too few for a 95 % interval.
std::string confidence_note(const median_interval& m) {
  if (m.n == 0 || at_full_confidence(m.confidence)) return "";
  return " (" + std::to_string(m.n) +
         " rounds: the interval is their range, at " +
         number(m.confidence * 100, 2) + " % confidence)";
}

std::string list_text(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// Whether this run may state how large a figure is, not only on which side
// of 1 (or 0) its interval lies: every point behind it reached the run's
// precision target and did not drift. One run's interval holds what varies
// between its rounds, not what varies between runs (another process, the
// clock, the pages the array got): back to back, the medians of points that
// missed the target land outside each other's intervals, while the side of
// 1 that a whole interval lies on holds. A run without a target
// (--precision 0) asked for exactly its rounds: its figures are stated.
bool precise(const sweep_outcome& o,
             std::initializer_list<const sweep_point*> points) {
  if (o.plan.precision_percent <= 0) return true;
  return std::all_of(points.begin(), points.end(), [](const sweep_point* p) {
    return p == nullptr || (p->converged && !p->drifted);
  });
}

// What a sentence says in place of a figure that is not stated.
std::string unstated(const sweep_outcome& o) {
  return "; by how much is not stated, as the points missed the ±" +
         number(o.plan.precision_percent, 2) +
         " % target (so a claim needs its whole interval 1.5 times off 1)";
}

// " (2.31 [2.10, 2.52])", or nothing where the figure is not stated.
std::string in_brackets(const median_interval& m, bool stated) {
  return stated ? " (" + with_interval(m) + ")" : "";
}

finding missing(std::string id, std::string sentence, std::string condition) {
  finding f;
  f.id = std::move(id);
  f.kind = finding_kind::not_measured;
  f.sentence = std::move(sentence);
  f.condition = std::move(condition);
  return f;
}

std::uint32_t largest_count(const sweep_outcome& o) {
  return o.plan.threads.empty() ? 0 : o.plan.threads.back();
}

// The smallest reported size, where the fixed cost shows most. Not the
// fixed-cost probe: the JSON leaves its points out, and a page written
// from a saved run must state what the live one stated.
std::uint64_t smallest_measured(const sweep_outcome& o) {
  return o.sizes.empty() ? 0 : o.sizes.front();
}

std::string add_kernels(const std::vector<std::string_view>& needed,
                        const sweep_outcome& o) {
  std::vector<std::string> absent;
  for (const std::string_view k : needed) {
    if (!has_kernel(o, k)) absent.emplace_back(k);
  }
  return "add " + list_text(absent) + " to --kernels";
}

// " on 268435456 elements (1.0 GiB)" where the run has several sizes, so
// that a sentence about one of them says which.
std::string on_size(const sweep_outcome& o, std::uint64_t elements) {
  return o.sizes.size() > 1 ? " on " + size_text(elements) : "";
}

// What every finding of one lesson shares: its id, the name its sentence
// opens with and the condition under which it is stated.
struct lesson {
  std::string id;
  std::string title;  // "Barrier"
  std::string condition;

  finding start() const {
    finding f;
    f.id = id;
    f.condition = condition;
    return f;
  }
  // "Barrier: " + what, as a lesson the run could not show.
  finding lacks(const std::string& what) const {
    return missing(id, title + ": " + what, condition);
  }
  // Where a kernel the lesson compares was not run: which to add.
  std::optional<finding> lacks_kernels(
      const sweep_outcome& o, const std::vector<std::string_view>& needed) const {
    if (std::all_of(needed.begin(), needed.end(),
                    [&o](std::string_view k) { return has_kernel(o, k); })) {
      return std::nullopt;
    }
    return lacks("not measured; " + add_kernels(needed, o) + ".");
  }
  // Where the largest count is 1: `what` ("a barrier") needs more.
  std::optional<finding> lacks_count(std::uint32_t t,
                                     const std::string& what) const {
    if (t >= 2) return std::nullopt;
    return lacks("not shown; " + what +
                 " needs a thread count above 1 in --threads.");
  }
};

// One ratio of a finding, added to its figures: a's time over b's, whether
// its size may be stated, and on which side of 1 it lies.
struct verdict {
  median_interval ratio;
  bool stated = true;
  side where = side::unknown;
};

verdict add_ratio(finding& f, const sweep_outcome& o, const sweep_point& a,
                  const sweep_point& b) {
  f.figures.push_back(ratio_figure(a, b));
  verdict v;
  v.ratio = f.figures.back().value;
  v.stated = precise(o, {&a, &b});
  v.where = against_one(v.ratio, v.stated);
  return v;
}

// "slower", "faster", "indistinguishable", or why the rounds cannot tell.
std::string verdict_word(const verdict& v) {
  switch (v.where) {
    case side::above:
      return "slower";
    case side::below:
      return "faster";
    case side::too_few:
      return "not told apart (" + too_few_text(v.ratio.n) + ")";
    default:
      return "indistinguishable";
  }
}

// The verdicts of a finding's several ratios, for its kind and its ending.
struct tally {
  bool differs = false;   // some whole interval off 1
  bool overlaps = false;  // some interval that could tell, and did not
  bool all_stated = true;

  void add(const verdict& v) {
    differs |= v.where == side::above || v.where == side::below;
    overlaps |= v.where == side::overlaps || v.where == side::unknown;
    all_stated &= v.stated;
  }
  // Too few rounds only where no ratio could tell at all.
  finding_kind kind() const {
    if (differs) return finding_kind::shown;
    return overlaps ? finding_kind::indistinguishable
                    : finding_kind::too_few_rounds;
  }
};

// "268 GB/s [250, 280]": a figure with its unit before its interval.
std::string with_unit(const median_interval& m, const std::string& unit,
                      double scale = 1.0) {
  return number(m.median * scale) + " " + unit + " [" + number(m.low * scale) +
         ", " + number(m.high * scale) + "]";
}

// The counter figure `metric` of a point, as a figure without an interval,
// where it was counted.
bool counter_figure_of(const sweep_point& p, std::string_view metric,
                       std::string what, finding_figure& out) {
  if (p.counters.rounds == 0) return false;
  const counter_figure c = metric_figure(p.counters, metric);
  if (!c.valid || !std::isfinite(c.value)) return false;
  out = {std::move(what) + " (median of " + std::to_string(p.counters.rounds) +
             " counted rounds)",
         std::string(metric), exact(c.value, p.counters.rounds), false,
         {name_of(p)}};
  return true;
}

// The counter figure `metric` of a and, where a has it, of b beside it.
void add_counter_pair(finding& f, const sweep_point& a, const sweep_point* b,
                      std::string_view metric, const std::string& what) {
  finding_figure c;
  if (!counter_figure_of(a, metric, std::string(a.kernel) + " " + what, c)) {
    return;
  }
  f.figures.push_back(c);
  if (b != nullptr &&
      counter_figure_of(*b, metric, std::string(b->kernel) + " " + what, c)) {
    f.figures.push_back(c);
  }
}

// sum_par's points on the largest array, by count.
std::vector<const sweep_point*> on_largest(const sweep_outcome& o,
                                           std::string_view kernel) {
  std::vector<const sweep_point*> at;
  for (const sweep_point* p : o.points_of(kernel)) {
    if (p->elements == o.largest_size()) at.push_back(p);
  }
  return at;
}

// Why the counts `at` cannot place where sum_par's speedup stops growing,
// if they cannot.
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
                        too_few_text(p->speedup.n) +
                        "; use --repetitions 5 or more.");
    f.kind = finding_kind::too_few_rounds;
    return f;
  }
  std::size_t missed = 0;
  for (const sweep_point* p : at) missed += precise(o, {p}) ? 0 : 1;
  if (missed == 0) return std::nullopt;
  finding f = l.lacks(
      "not stated; " + std::to_string(missed) + " of sum_par's " +
      std::to_string(at.size()) + " points on the largest array missed the ±" +
      number(o.plan.precision_percent, 2) +
      " % target, so where its speedup stops growing is within this run's "
      "noise; raise --max-time, or run on a quieter machine.");
  f.condition += "; every one of those points reached the precision target";
  return f;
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
  const std::string figures_text =
      with_unit(stop->rate, "GB/s") + ", " +
      with_unit(stop->ceiling_share, "%", 100) +
      " of the read ceiling, a speedup of " + with_interval(stop->speedup);
  f.sentence =
      still_growing
          ? "Memory bound: sum_par's speedup still grows at the largest count, " +
                threads_text(stop->threads) + ": " + figures_text + "."
          : "Memory bound: sum_par's speedup stops growing" + at_count +
                ", at " + figures_text +
                "; more threads only share the memory's bandwidth" +
                confidence_note(stop->speedup) + ".";
  return f;
}

// sum_par_rr_no_cache against sum_par_rr at each count above 1 on the
// largest array, sorted by verdict.
struct sharing_verdicts {
  std::vector<std::string> slower, faster, held, few;
  std::size_t fewest_rounds = 0;
  bool all_precise = true;
  const sweep_point* worst = nullptr;  // the slowest by its median
  median_interval worst_ratio;
};

sharing_verdicts sharing_ratios(finding& f, const sweep_outcome& o) {
  sharing_verdicts v;
  for (const sweep_point* shared : o.points_of(kRrNoCache)) {
    if (shared->threads < 2 || shared->elements != o.largest_size()) continue;
    const sweep_point* padded =
        point_at(o, kRr, shared->threads, shared->elements);
    if (padded == nullptr) continue;
    const verdict r = add_ratio(f, o, *shared, *padded);
    v.all_precise &= r.stated;
    const std::string count = std::to_string(shared->threads);
    switch (r.where) {
      case side::above:
        v.slower.push_back(count);
        if (v.worst == nullptr || r.ratio.median > v.worst_ratio.median) {
          v.worst = shared;
          v.worst_ratio = r.ratio;
        }
        break;
      case side::below:
        v.faster.push_back(count);
        break;
      case side::too_few:
        v.few.push_back(count);
        if (v.fewest_rounds == 0 || r.ratio.n < v.fewest_rounds) {
          v.fewest_rounds = r.ratio.n;
        }
        break;
      default:
        v.held.push_back(count);
        break;
    }
  }
  return v;
}

// "; too few rounds to tell at 2 and 3 threads: 3 rounds, a claim needs 5".
std::string sharing_too_few(const sharing_verdicts& v) {
  if (v.few.empty()) return "";
  return "; at " + list_text(v.few) + " threads, " +
         too_few_text(v.fewest_rounds);
}

// Where no count showed sum_par_rr_no_cache slower.
void sharing_unclaimed(finding& f, const sweep_outcome& o,
                       const sharing_verdicts& v) {
  const std::string size = on_size(o, o.largest_size());
  if (!v.faster.empty()) {
    f.sentence = "False sharing: not shown here; sum_par_rr_no_cache was "
                 "faster than sum_par_rr by its whole interval at " +
                 list_text(v.faster) + " threads" + size +
                 (v.held.empty() ? "" : " and indistinguishable elsewhere") +
                 sharing_too_few(v) + ".";
    return;
  }
  if (v.held.empty()) {
    f.kind = finding_kind::too_few_rounds;
    f.sentence = "False sharing: sum_par_rr_no_cache against sum_par_rr at " +
                 list_text(v.few) + " threads" + size + ": " +
                 too_few_text(v.fewest_rounds) + ".";
    return;
  }
  f.kind = finding_kind::indistinguishable;
  f.sentence = "False sharing: sum_par_rr_no_cache and sum_par_rr are "
               "indistinguishable here at " +
               (v.few.empty() ? std::string("every count above 1")
                              : list_text(v.held) + " threads") +
               size + ": each ratio's interval holds 1" +
               std::string(v.all_precise
                               ? ""
                               : " or, its points having missed the "
                                 "precision target, lies less than 1.5 "
                                 "times off it") +
               sharing_too_few(v) + ".";
}

finding false_sharing(const sweep_outcome& o, const lesson& l) {
  if (auto gap = l.lacks_kernels(o, {kRr, kRrNoCache})) return *gap;
  finding f = l.start();
  const sharing_verdicts v = sharing_ratios(f, o);
  if (v.worst == nullptr) {
    sharing_unclaimed(f, o, v);
    return f;
  }
  const sweep_point* padded =
      point_at(o, kRr, v.worst->threads, v.worst->elements);
  const bool stated = precise(o, {v.worst, padded});
  f.sentence =
      "False sharing: sum_par_rr_no_cache, whose threads' slots share cache "
      "lines, is slower than sum_par_rr by its whole interval at " +
      list_text(v.slower) + " threads" + on_size(o, o.largest_size()) +
      (v.faster.empty() ? "" : ", faster at " + list_text(v.faster)) +
      (stated ? "; at " + threads_text(v.worst->threads) + " it takes " +
                    with_interval(v.worst_ratio) + " times as long" +
                    confidence_note(v.worst_ratio)
              : unstated(o)) +
      sharing_too_few(v) + ".";
  add_counter_pair(f, *v.worst, padded, "transfers_per_line",
                   "lines taken from another core's cache per line read");
  return f;
}

// The sentence of sum_par_rr over sum_par at the largest count.
std::string round_robin_sentence(const sweep_outcome& o, const verdict& v,
                                 const std::string& where) {
  const median_interval& r = v.ratio;
  switch (v.where) {
    case side::above:
      return "Round-robin division: sum_par_rr, which hands element i to "
             "thread i mod T and stores every partial sum, is slower than "
             "sum_par by its whole interval" + where +
             (v.stated ? ", taking " + with_interval(r) + " times as long" +
                             confidence_note(r)
                       : unstated(o)) +
             ".";
    case side::below:
      return "Round-robin division: sum_par_rr was faster than sum_par by its "
             "whole interval" + in_brackets(r, v.stated) + where + ".";
    case side::too_few:
      return "Round-robin division: sum_par_rr against sum_par" + where + ": " +
             too_few_text(r.n) + ".";
    default:
      return "Round-robin division: sum_par_rr and sum_par are "
             "indistinguishable here" + where + ": the ratio's interval" +
             in_brackets(r, v.stated) +
             (v.stated ? " holds 1."
                       : " holds 1 or, its points having missed the precision "
                         "target, lies less than 1.5 times off it.");
  }
}

finding round_robin(const sweep_outcome& o, const lesson& l) {
  if (auto gap = l.lacks_kernels(o, {kRr, kPar})) return *gap;
  finding f = l.start();
  const std::uint32_t t = largest_count(o);
  verdict v;
  for (const sweep_point* rr : on_largest(o, kRr)) {
    if (const sweep_point* par = point_at(o, kPar, rr->threads, rr->elements)) {
      v = add_ratio(f, o, *rr, *par);
    }
  }
  if (f.figures.empty()) return l.lacks("no paired points.");
  const sweep_point* rr = point_at(o, kRr, t, o.largest_size());
  const sweep_point* par = point_at(o, kPar, t, o.largest_size());
  if (rr == nullptr) return l.lacks("no point at the largest count.");
  // The last ratio is the largest count's, its pair present or not.
  v.stated = precise(o, {rr, par});
  v.where = against_one(v.ratio, v.stated);
  f.sentence = round_robin_sentence(
      o, v, " at " + threads_text(rr->threads) + ", " + size_text(rr->elements));
  if (v.where == side::too_few) f.kind = finding_kind::too_few_rounds;
  if (v.where == side::overlaps || v.where == side::unknown) {
    f.kind = finding_kind::indistinguishable;
  }
  add_counter_pair(f, *rr, par, "l1d_misses_per_line",
                   "L1D misses per line read");
  return f;
}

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

std::string break_even_text(const cost_summary& c) {
  switch (c.measured.what) {
    case break_even::kind::never:
      return "never beats the sequential sum in the sizes measured";
    case break_even::kind::always:
      return "beats it at every size measured";
    case break_even::kind::at:
      return "beats it from " + size_text(c.measured.elements);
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

// Kernel p (sum_loc_cpp or sum_cpp_mtx) against sum_par on one call.
std::string thread_start_part(finding& f, const sweep_outcome& o,
                              const sweep_point& p, const sweep_point& par,
                              tally& all) {
  const verdict v = add_ratio(f, o, p, par);
  f.figures.push_back(time_figure(p));
  const median_interval& own = f.figures.back().value;
  const median_interval& r = v.ratio;
  std::string part = std::string(p.kernel) +
                     (v.stated ? " costs " + with_interval(own) + " us," : "");
  switch (v.where) {
    case side::above:
      part += " more than sum_par" +
              (v.stated ? ", " + with_interval(r) + " times its time"
                        : std::string(" by its whole interval"));
      break;
    case side::below:
      part += " less than sum_par by its whole interval" +
              in_brackets(r, v.stated);
      break;
    case side::too_few:
      part += " not told apart from sum_par (" + too_few_text(r.n) + ")";
      break;
    default:
      part += " indistinguishable from sum_par" + in_brackets(r, v.stated);
      break;
  }
  all.add(v);
  if (const cost_summary* c = stated_break_even(o, p.kernel, p.threads)) {
    part += ", and " + break_even_text(*c);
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
  // sum_par's own part holds only figures: with none stated it says nothing.
  std::string par_part;
  if (all.all_stated) {
    par_part = "sum_par, whose OpenMP team outlives the call, " +
               with_interval(f.figures.back().value) + " us";
  }
  if (const cost_summary* c = stated_break_even(o, kPar, t)) {
    par_part += (par_part.empty() ? "sum_par " : ", and ") + break_even_text(*c);
  }
  if (!par_part.empty()) parts.push_back(par_part);
  f.kind = all.kind();
  f.sentence = "Thread start: a call on " + std::to_string(n) +
               " elements at " + std::to_string(t) + " threads: " +
               list_text(parts) + (all.all_stated ? "" : unstated(o)) + ".";
  return f;
}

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

// The barrier's sentence from the difference d per phase; sets its kind.
// A difference has no scale to set a margin on: imprecise points make no
// claim about it.
void barrier_sentence(finding& f, const sweep_outcome& o,
                      const median_interval& d, bool stated,
                      const std::string& where) {
  const bool strong = enough_rounds(d) && stated;
  if (strong && d.low > 0) {
    f.sentence = "Barrier: sum_cpp_bar costs more per call than sum_loc_cpp" +
                 where + ", " + with_interval(d) + " us per barrier phase" +
                 confidence_note(d) + ".";
  } else if (strong && d.high < 0) {
    f.sentence = "Barrier: sum_cpp_bar was cheaper than sum_loc_cpp by its "
                 "whole interval" + where + ", " +
                 with_interval(scaled(d, -1.0)) +
                 " us per phase: its caller works as worker 0, which saves a "
                 "thread start that its phases do not cost.";
  } else if (!enough_rounds(d)) {
    f.kind = finding_kind::too_few_rounds;
    f.sentence = "Barrier: sum_cpp_bar against sum_loc_cpp" + where + ": " +
                 too_few_text(d.n) + ".";
  } else {
    f.kind = finding_kind::indistinguishable;
    f.sentence =
        "Barrier: sum_cpp_bar and sum_loc_cpp are indistinguishable here" +
        where +
        (stated ? ": the interval of the difference per phase, " +
                      with_interval(d) + " us, holds 0."
                : ": their points missed the ±" +
                      number(o.plan.precision_percent, 2) +
                      " % target, and a difference of times from such points "
                      "carries no claim.");
  }
}

finding barrier(const sweep_outcome& o, const lesson& l) {
  const std::uint32_t t = largest_count(o);
  if (auto gap = l.lacks_kernels(o, {kBar, kLoc})) return *gap;
  if (auto gap = l.lacks_count(t, "a barrier")) return *gap;
  const std::uint64_t n = smallest_measured(o);
  const sweep_point* bar = point_at(o, kBar, t, n);
  const sweep_point* loc = point_at(o, kLoc, t, n);
  if (bar == nullptr || loc == nullptr) return l.lacks("no paired points.");
  const double phases = barrier_phases(t);
  const median_interval d = per_phase_difference(*bar, *loc, phases);
  finding f = l.start();
  f.figures.push_back({"(sum_cpp_bar - sum_loc_cpp) time per barrier phase at " +
                           std::to_string(t) + " threads, " + size_text(n),
                       "us", d, true, {name_of(*bar), name_of(*loc)}});
  barrier_sentence(f, o, d, precise(o, {bar, loc}),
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

// What a finding of several ratios ends with where none differs: that the
// kernels' difference makes none, where every interval could tell and did
// not, or that this run cannot tell.
std::string no_difference_text(const tally& all, const std::string& none) {
  if (all.differs) return "";
  if (!all.overlaps) return "";  // each part says its rounds were too few
  return all.all_stated ? none : "; this run cannot tell them apart";
}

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
    parts.push_back(verdict_word(v) +
                    in_brackets(v.ratio, v.stated && v.where != side::too_few) +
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

// "add sum_par and omp_simd, std_reduce or tbb_reduce to --kernels", for
// what of sum_par and the production reductions `known` the run lacks.
std::string production_needs(const sweep_outcome& o, bool none_present,
                             const std::vector<std::string_view>& known) {
  std::vector<std::string> needed;
  if (!has_kernel(o, kPar)) needed.emplace_back(kPar);
  if (none_present) {
    std::string one = known.empty() ? std::string("a production reduction")
                                    : std::string(known.front());
    for (std::size_t i = 1; i < known.size(); ++i) {
      one += (i + 1 == known.size() ? " or " : ", ") + std::string(known[i]);
    }
    needed.push_back(one);
  }
  return "add " + list_text(needed) + " to --kernels";
}

finding production(const sweep_outcome& o, const lesson& l) {
  // The production reductions are the catalogue's kernels beyond the
  // benchmark's seven.
  std::vector<std::string_view> present, known;
  const auto catalogue = kernel_catalogue();
  for (std::size_t i = all_kernels().size(); i < catalogue.size(); ++i) {
    if (catalogue[i].fn == nullptr) continue;
    known.push_back(catalogue[i].name);
    if (has_kernel(o, catalogue[i].name)) present.push_back(catalogue[i].name);
  }
  if (present.empty() || !has_kernel(o, kPar)) {
    return l.lacks("not measured; " +
                   production_needs(o, present.empty(), known) + ".");
  }
  const std::uint32_t t = largest_count(o);
  const std::uint64_t n = o.largest_size();
  const sweep_point* par = point_at(o, kPar, t, n);
  finding f = l.start();
  std::vector<std::string> parts;
  tally all;
  for (const std::string_view k : present) {
    const sweep_point* p = point_at(o, k, t, n);
    if (p == nullptr || par == nullptr) continue;
    const verdict v = add_ratio(f, o, *p, *par);
    all.add(v);
    parts.push_back(std::string(k) + " " + verdict_word(v) +
                    (v.stated && v.where != side::too_few
                         ? ", " + with_interval(v.ratio) + " times its time"
                         : std::string()));
  }
  if (parts.empty()) return l.lacks("no paired points.");
  f.kind = all.kind();
  f.sentence = "Production reductions against sum_par at " + threads_text(t) +
               ", " + size_text(n) + ": " + list_text(parts) +
               (all.all_stated || !all.differs ? "" : unstated(o)) + ".";
  return f;
}

// "the L1", ..., "memory".
std::string level_name(regime r) {
  return r == regime::memory ? std::string("memory")
                             : std::string("the ") + regime_name(r);
}

// Per regime, in L1..memory order, the largest size timed at t threads.
std::vector<const sweep_cell*> largest_per_regime(const sweep_outcome& o,
                                                  std::uint32_t t) {
  std::vector<const sweep_cell*> largest_of;
  for (const regime r : {regime::l1, regime::l2, regime::l3, regime::memory}) {
    const sweep_cell* pick = nullptr;
    for (const sweep_cell& c : o.cells) {
      if (c.threads != t || c.probe || c.sequential_regime != r) continue;
      if (pick == nullptr || c.elements > pick->elements) pick = &c;
    }
    if (pick != nullptr) largest_of.push_back(pick);
  }
  return largest_of;
}

// GB/s per round from the baseline's times: a shorter time is a higher
// rate, so the interval's ends swap.
median_interval baseline_rate(const sweep_cell& c) {
  const median_interval time = median_with_interval(c.baseline);
  const double bytes = static_cast<double>(bytes_of(c.elements));
  median_interval rate = time;
  rate.median = bytes / time.median / 1e9;
  rate.low = bytes / time.high / 1e9;
  rate.high = bytes / time.low / 1e9;
  return rate;
}

// Each step from one level to the next, on the side its whole intervals
// put it: "slower in the L3 than in the L1".
std::vector<std::string> cache_steps(
    const std::vector<const sweep_cell*>& levels,
    const std::vector<median_interval>& rates) {
  std::vector<std::string> steps;
  for (std::size_t i = 1; i < levels.size(); ++i) {
    const std::string from = level_name(levels[i - 1]->sequential_regime);
    const std::string to = level_name(levels[i]->sequential_regime);
    const median_interval& a = rates[i - 1];
    const median_interval& b = rates[i];
    if (!enough_rounds(a) || !enough_rounds(b)) {
      steps.push_back("reads " + to + " and " + from +
                      " at rates not told apart (" +
                      too_few_text(std::min(a.n, b.n)) + ")");
    } else if (b.high * kImpreciseMargin <= a.low) {
      steps.push_back("reads slower in " + to + " than in " + from);
    } else if (b.low >= a.high * kImpreciseMargin) {
      steps.push_back("reads faster in " + to + " than in " + from);
    } else {
      steps.push_back("reads " + to + " and " + from +
                      " at rates not told apart");
    }
  }
  return steps;
}

finding cache_levels(const sweep_outcome& o, const lesson& l) {
  if (o.sizes.size() < 2 || o.cells.empty()) {
    return l.lacks("not measured; sum's rate in each regime needs several "
                   "sizes, e.g. --elements 2^10-2^28:4.");
  }
  const std::uint32_t t = o.cells.front().threads;
  const std::vector<const sweep_cell*> largest_of = largest_per_regime(o, t);
  if (largest_of.size() < 2) {
    return l.lacks("not shown; every size lies in one regime; widen "
                   "--elements, e.g. 2^10-2^28:4.");
  }
  finding f = l.start();
  std::vector<std::string> parts;
  std::vector<median_interval> rates;
  bool stated = true;
  for (const sweep_cell* c : largest_of) {
    stated &= o.plan.precision_percent <= 0 ||
              half_width_percent(median_with_interval(c->baseline)) <=
                  o.plan.precision_percent;
    rates.push_back(baseline_rate(*c));
    const std::string level = level_name(c->sequential_regime);
    f.figures.push_back({std::string("sum read rate in ") +
                             regime_name(c->sequential_regime) + ", " +
                             size_text(c->elements),
                         "GB/s", rates.back(), true,
                         {point_name(kSum, t, c->elements)}});
    parts.push_back(with_interval(rates.back()) + " GB/s in " + level + " (" +
                    size_text(c->elements) + ")");
  }
  if (stated) {
    f.sentence =
        "Cache levels: one thread of sum reads " + list_text(parts) + ".";
    return f;
  }
  f.sentence = "Cache levels: one thread of sum " +
               list_text(cache_steps(largest_of, rates)) +
               " (whole intervals at least 1.5x apart; by how much is not "
               "stated, as the points missed the ±" +
               number(o.plan.precision_percent, 2) + " % target).";
  return f;
}

// What of the run's points casts a doubt on its figures.
struct run_doubts {
  std::vector<std::string> missed, drifted;
  std::size_t points = 0;
  const sweep_point* widest = nullptr;  // of those that missed the target
  std::uint32_t repairs = 0;
};

run_doubts doubts_of(const sweep_outcome& o) {
  run_doubts d;
  for (const sweep_point& p : o.points) {
    if (p.probe) continue;
    ++d.points;
    if (o.plan.precision_percent > 0 && !p.converged) {
      d.missed.push_back(name_of(p));
      if (d.widest == nullptr ||
          p.precision_percent > d.widest->precision_percent) {
        d.widest = &p;
      }
    }
    if (p.drifted) d.drifted.push_back(name_of(p));
  }
  for (const sweep_cell& c : o.cells) d.repairs += c.placement_repairs;
  return d;
}

// Each doubt in words, its figures added to f.
std::vector<std::string> doubt_texts(finding& f, const sweep_outcome& o,
                                     const run_doubts& d) {
  std::vector<std::string> texts;
  if (!o.wrong.empty()) {
    texts.push_back(std::to_string(o.wrong.size()) +
                    (o.wrong.size() == 1 ? " wrong result" : " wrong results"));
  }
  if (!d.missed.empty()) {
    texts.push_back(std::to_string(d.missed.size()) + " of " +
                    std::to_string(d.points) + " points missed the ±" +
                    number(o.plan.precision_percent, 2) +
                    " % target (the widest ±" +
                    number(d.widest->precision_percent, 2) + " %, " +
                    name_of(*d.widest) + ")");
    f.figures.push_back({"points that missed the precision target", "points",
                         exact(static_cast<double>(d.missed.size())), false,
                         d.missed});
    f.figures.push_back({"the widest half-width", "%",
                         exact(d.widest->precision_percent), false,
                         {name_of(*d.widest)}});
  }
  if (!d.drifted.empty()) {
    texts.push_back(std::to_string(d.drifted.size()) +
                    (d.drifted.size() == 1
                         ? " point drifted between the first and the second "
                           "half of its rounds, so the machine changed under "
                           "it"
                         : " points drifted between the first and the second "
                           "half of their rounds, so the machine changed "
                           "under them"));
    f.figures.push_back({"points whose halves disagree", "points",
                         exact(static_cast<double>(d.drifted.size())), false,
                         d.drifted});
  }
  if (d.repairs > 0) {
    texts.push_back("the OpenMP team had moved " + std::to_string(d.repairs) +
                    (d.repairs == 1 ? " time" : " times") + " and was put back");
    f.figures.push_back({"placement repairs", "times",
                         exact(static_cast<double>(d.repairs)), false, {}});
  }
  return texts;
}

finding trust(const sweep_outcome& o) {
  const lesson l{"trust", "Trust",
                 "every reported point: its intervals within the precision "
                 "target (when there is one), its ceiling share alike in the "
                 "first and the second half of its rounds, the OpenMP team "
                 "where it was placed, every result right"};
  finding f = l.start();
  const run_doubts d = doubts_of(o);
  const std::vector<std::string> doubts = doubt_texts(f, o, d);
  if (!doubts.empty()) {
    f.sentence = "Trust: " + list_text(doubts) +
                 "; read the figures of those points with care.";
    return f;
  }
  f.sentence = "Trust: all " + std::to_string(d.points) + " points " +
               (o.plan.precision_percent > 0
                    ? "reached the ±" + number(o.plan.precision_percent, 2) +
                          " % target, "
                    : "ran their rounds, ") +
               "none drifted, the threads stayed where they were placed and "
               "every result was right.";
  return f;
}

// Each lesson: its id, the name its sentence opens with, the condition
// under which it is stated, and what states it.
struct lesson_row {
  lesson about;
  finding (*of)(const sweep_outcome&, const lesson&);
};
const lesson_row kLessons[] = {
    {{"memory_bound", "Memory bound",
      "the largest array is memory-sized; the count T is the first "
      "whose speedup interval overlaps the best one and that no "
      "larger count beats by its whole interval"},
     memory_bound},
    {{"false_sharing", "False sharing",
      "at every count above 1 on the largest array, "
      "sum_par_rr_no_cache's time over sum_par_rr's in the same "
      "rounds; slower where the whole interval is above 1"},
     false_sharing},
    {{"round_robin", "Round-robin division",
      "sum_par_rr's time over sum_par's in the same rounds on the "
      "largest array; stated at the largest count, slower where the "
      "whole interval is above 1"},
     round_robin},
    {{"thread_start", "Thread start",
      "several sizes; on the smallest, where the fixed cost leads, "
      "at the largest count; more costly where the time ratio's "
      "whole interval is above 1; break-even: the smallest size "
      "from which the whole speedup interval is above 1"},
     thread_start},
    {{"barrier", "Barrier",
      "at the largest count on the smallest size timed, where the "
      "fixed cost leads; per-round difference of the two kernels' "
      "times divided by the 1 + ceil(log2 T) barrier phases; shown "
      "where its interval excludes 0"},
     barrier},
    {{"combining", "Combining",
      "sum_cpp_mtx's time over sum_loc_cpp's in the same rounds at "
      "the largest count, on the smallest size timed and on the "
      "largest; a difference only where the whole interval is off 1"},
     combining},
    {{"production", "Production reductions",
      "each production reduction's time over sum_par's in the same "
      "rounds at the largest count on the largest array; faster or "
      "slower only where the whole interval is off 1"},
     production},
    {{"cache_levels", "Cache levels",
      "several sizes in two regimes or more; the sequential sum "
      "(the baseline timed in every round) at the first count, on "
      "the largest size of each regime"},
     cache_levels},
};

}  // namespace

const char* finding_kind_name(finding_kind kind) {
  switch (kind) {
    case finding_kind::shown:
      return "shown";
    case finding_kind::indistinguishable:
      return "indistinguishable";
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
  // What every lesson's claims also rest on (findings.h, precise()).
  for (finding& f : all) {
    if (f.kind == finding_kind::not_measured) continue;
    f.condition +=
        "; from points that missed the precision target or drifted, a "
        "ratio's claim needs its whole interval 1.5 times off 1, a difference "
        "of times carries none, and no figure's size is stated; an interval "
        "of fewer than 5 rounds carries no claim";
  }
  const finding doubt = trust(o);
  const bool doubtful = !doubt.figures.empty() || !o.wrong.empty();
  std::stable_sort(all.begin(), all.end(),
                   [](const finding& a, const finding& b) {
                     return static_cast<int>(a.kind) < static_cast<int>(b.kind);
                   });
  // A doubt about the run comes before what the run seems to show; a clean
  // run's trust comes after its lessons.
  const auto at = doubtful
                      ? all.begin()
                      : std::find_if(all.begin(), all.end(), [](const finding& f) {
                          return f.kind != finding_kind::shown;
                        });
  all.insert(at, doubt);
  return all;
}

}  // namespace parsum

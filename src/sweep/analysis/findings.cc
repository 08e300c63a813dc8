#include "parsum/sweep/analysis/findings.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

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

std::string threads_text(std::uint32_t threads) {
  return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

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

std::string size_text(std::uint64_t elements) {
  const std::uint64_t bytes = bytes_of(elements);
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  return std::to_string(elements) + " elements (" +
         number(v, v >= 100 ? 3 : 2) + " " + units[u] + ")";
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

// How far off 1 a ratio's whole interval must lie to carry a claim when
// its points missed the precision target. Three back-to-back sweeps of
// every kernel at 1-15 threads on a shared 15-CPU machine, none of whose
// points converged, claimed 3 directions from intervals that cleared 1 by
// less (1.02 to 1.37) that another run's median then put on the other
// side; every one of the 37 directions whose interval cleared 1.5 (or
// 1 / 1.5) held in all three.
constexpr double kImpreciseMargin = 1.5;

// Where a ratio's interval lies against 1; overlaps where it is too weak
// to say: too few rounds, or imprecise points and less than the margin.
enum class side { above, below, overlaps, unknown };
side against_one(const median_interval& m, bool precise_points = true) {
  if (m.n < 2 || !std::isfinite(m.low) || !std::isfinite(m.high)) {
    return side::unknown;
  }
  if (m.confidence < kClaimConfidence) return side::overlaps;
  const double margin = precise_points ? 1.0 : kImpreciseMargin;
  if (precise_points ? m.low > 1.0 : m.low >= margin) return side::above;
  if (precise_points ? m.high < 1.0 : m.high <= 1.0 / margin) return side::below;
  return side::overlaps;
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

finding memory_bound(const sweep_outcome& o) {
  const std::string id = "memory_bound";
  const std::string condition =
      "the largest array is memory-sized; the count T is the first whose "
      "speedup interval overlaps the best one and that no larger count "
      "beats by its whole interval";
  if (!has_kernel(o, kPar)) {
    return missing(id, "Memory bound: not measured; add sum_par to --kernels.",
                   condition);
  }
  std::vector<const sweep_point*> at;
  for (const sweep_point* p : o.points_of(kPar)) {
    if (p->elements == o.largest_size()) at.push_back(p);
  }
  if (at.empty()) {
    return missing(id, "Memory bound: sum_par has no points.", condition);
  }
  if (at.back()->data_regime != regime::memory) {
    return missing(id,
                   "Memory bound: not shown; the largest array, " +
                       size_text(o.largest_size()) +
                       ", fits in the caches; add a memory-sized one such as "
                       "--elements 2^28.",
                   condition);
  }
  if (at.size() < 2) {
    return missing(id,
                   "Memory bound: not shown; sum_par was timed at one thread "
                   "count; add counts to --threads.",
                   condition);
  }
  for (const sweep_point* p : at) {
    if (p->speedup.confidence < kClaimConfidence) {
      return missing(id,
                     "Memory bound: not stated; sum_par's points have " +
                         std::to_string(p->speedup.n) +
                         " rounds, too few for an interval that can place "
                         "where its speedup stops growing; use --repetitions 5 "
                         "or more.",
                     condition);
    }
  }
  std::size_t missed = 0;
  for (const sweep_point* p : at) missed += precise(o, {p}) ? 0 : 1;
  if (missed > 0) {
    return missing(
        id,
        "Memory bound: not stated; " + std::to_string(missed) + " of sum_par's " +
            std::to_string(at.size()) + " points on the largest array missed "
            "the ±" + number(o.plan.precision_percent, 2) +
            " % target, so where its speedup stops growing is within this "
            "run's noise; raise --max-time, or run on a quieter machine.",
        condition + "; every one of those points reached the precision target");
  }
  const sweep_point* best = at.front();
  for (const sweep_point* p : at) {
    if (p->speedup.median > best->speedup.median) best = p;
  }
  const sweep_point* stop = best;
  for (std::size_t i = 0; i < at.size(); ++i) {
    const sweep_point* p = at[i];
    if (disjoint(p->speedup, best->speedup)) continue;
    const bool beaten = std::any_of(
        at.begin() + static_cast<std::ptrdiff_t>(i) + 1, at.end(),
        [p](const sweep_point* q) { return q->speedup.low > p->speedup.high; });
    if (!beaten) {
      stop = p;
      break;
    }
  }
  finding f;
  f.id = id;
  f.condition = condition;
  f.figures.push_back({"sum_par speedup over the sequential sum at " +
                           threads_text(stop->threads),
                       "x", stop->speedup, true, {name_of(*stop)}});
  f.figures.push_back({"sum_par read rate at " +
                           threads_text(stop->threads),
                       "GB/s", stop->rate, true, {name_of(*stop)}});
  f.figures.push_back({"sum_par share of the read ceiling at " +
                           threads_text(stop->threads),
                       "%", scaled(stop->ceiling_share, 100.0), true,
                       {name_of(*stop)}});
  const bool still_growing = stop == at.back() && at.size() > 1 &&
                             disjoint(at[at.size() - 2]->speedup, stop->speedup);
  const std::string figures_text =
      number(stop->rate.median) + " GB/s [" + number(stop->rate.low) + ", " +
      number(stop->rate.high) + "], " +
      number(stop->ceiling_share.median * 100) + " % [" +
      number(stop->ceiling_share.low * 100) + ", " +
      number(stop->ceiling_share.high * 100) +
      "] of the read ceiling, a speedup of " + with_interval(stop->speedup);
  f.sentence =
      still_growing
          ? "Memory bound: sum_par's speedup still grows at the largest count, " +
                threads_text(stop->threads) + ": " + figures_text +
                "."
          : "Memory bound: sum_par's speedup stops growing at " +
                threads_text(stop->threads) + ", at " +
                figures_text + "; more threads only share the memory's bandwidth" +
                confidence_note(stop->speedup) + ".";
  return f;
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

finding false_sharing(const sweep_outcome& o) {
  const std::string id = "false_sharing";
  const std::string condition =
      "at every count above 1 on the largest array, sum_par_rr_no_cache's "
      "time over sum_par_rr's in the same rounds; slower where the whole "
      "interval is above 1";
  if (!has_kernel(o, kRr) || !has_kernel(o, kRrNoCache)) {
    return missing(id,
                   "False sharing: not measured; " +
                       add_kernels({kRr, kRrNoCache}, o) + ".",
                   condition);
  }
  finding f;
  f.id = id;
  f.condition = condition;
  std::vector<std::string> slower, faster;
  bool all_precise = true;
  const sweep_point* worst = nullptr;
  median_interval worst_ratio;
  for (const sweep_point* shared : o.points_of(kRrNoCache)) {
    if (shared->threads < 2 || shared->elements != o.largest_size()) continue;
    const sweep_point* padded =
        point_at(o, kRr, shared->threads, shared->elements);
    if (padded == nullptr) continue;
    f.figures.push_back(ratio_figure(*shared, *padded));
    const median_interval& r = f.figures.back().value;
    all_precise &= precise(o, {shared, padded});
    const side s = against_one(r, precise(o, {shared, padded}));
    if (s == side::above) slower.push_back(std::to_string(shared->threads));
    if (s == side::below) faster.push_back(std::to_string(shared->threads));
    if (s == side::above && (worst == nullptr || r.median > worst_ratio.median)) {
      worst = shared;
      worst_ratio = r;
    }
  }
  if (f.figures.empty()) {
    return missing(id,
                   "False sharing: not shown; it needs a thread count above 1 "
                   "in --threads.",
                   condition);
  }
  if (worst != nullptr) {
    const sweep_point* worst_padded =
        point_at(o, kRr, worst->threads, worst->elements);
    const bool stated = precise(o, {worst, worst_padded});
    f.sentence =
        "False sharing: sum_par_rr_no_cache, whose threads' slots share cache "
        "lines, is slower than sum_par_rr by its whole interval at " +
        list_text(slower) + " threads" +
        (faster.empty() ? "" : ", faster at " + list_text(faster)) +
        (stated ? "; at " + threads_text(worst->threads) + " it takes " +
                      with_interval(worst_ratio) + " times as long" +
                      confidence_note(worst_ratio)
                : unstated(o)) +
        ".";
    const sweep_point* padded =
        point_at(o, kRr, worst->threads, worst->elements);
    finding_figure c;
    if (counter_figure_of(*worst, "transfers_per_line",
                          "sum_par_rr_no_cache lines taken from another "
                          "core's cache per line read",
                          c)) {
      f.figures.push_back(c);
      if (padded != nullptr &&
          counter_figure_of(*padded, "transfers_per_line",
                            "sum_par_rr lines taken from another core's "
                            "cache per line read",
                            c)) {
        f.figures.push_back(c);
      }
    }
  } else if (!faster.empty()) {
    f.sentence = "False sharing: not shown here; sum_par_rr_no_cache was "
                 "faster than sum_par_rr by its whole interval at " +
                 list_text(faster) + " threads and indistinguishable elsewhere.";
  } else {
    f.kind = finding_kind::indistinguishable;
    f.sentence = "False sharing: sum_par_rr_no_cache and sum_par_rr are "
                 "indistinguishable here at every count above 1: each ratio's "
                 "interval holds 1" +
                 std::string(all_precise
                                 ? ""
                                 : " or, its points having missed the "
                                   "precision target, lies less than 1.5 "
                                   "times off it") +
                 ".";
  }
  return f;
}

finding round_robin(const sweep_outcome& o) {
  const std::string id = "round_robin";
  const std::string condition =
      "sum_par_rr's time over sum_par's in the same rounds on the largest "
      "array; stated at the largest count, slower where the whole interval is "
      "above 1";
  if (!has_kernel(o, kRr) || !has_kernel(o, kPar)) {
    return missing(id,
                   "Round-robin division: not measured; " +
                       add_kernels({kRr, kPar}, o) + ".",
                   condition);
  }
  finding f;
  f.id = id;
  f.condition = condition;
  for (const sweep_point* rr : o.points_of(kRr)) {
    if (rr->elements != o.largest_size()) continue;
    if (const sweep_point* par = point_at(o, kPar, rr->threads, rr->elements)) {
      f.figures.push_back(ratio_figure(*rr, *par));
    }
  }
  if (f.figures.empty()) {
    return missing(id, "Round-robin division: no paired points.", condition);
  }
  const sweep_point* rr =
      point_at(o, kRr, largest_count(o), o.largest_size());
  const sweep_point* par =
      point_at(o, kPar, largest_count(o), o.largest_size());
  if (rr == nullptr) {
    return missing(id, "Round-robin division: no point at the largest count.",
                   condition);
  }
  const median_interval r = f.figures.back().value;
  const std::string where = " at " + threads_text(rr->threads) + ", " +
                            size_text(rr->elements);
  const bool stated = precise(o, {rr, par});
  switch (against_one(r, stated)) {
    case side::above:
      f.sentence = "Round-robin division: sum_par_rr, which hands element i "
                   "to thread i mod T and stores every partial sum, is slower "
                   "than sum_par by its whole interval" + where +
                   (stated ? ", taking " + with_interval(r) + " times as long" +
                                 confidence_note(r)
                           : unstated(o)) +
                   ".";
      break;
    case side::below:
      f.sentence = "Round-robin division: sum_par_rr was faster than sum_par "
                   "by its whole interval" + in_brackets(r, stated) + where + ".";
      break;
    default:
      f.kind = finding_kind::indistinguishable;
      f.sentence = "Round-robin division: sum_par_rr and sum_par are "
                   "indistinguishable here" + where + ": the ratio's interval" +
                   in_brackets(r, stated) +
                   (stated ? " holds 1."
                           : " holds 1 or, its points having missed the "
                             "precision target, lies less than 1.5 times off "
                             "it.");
      break;
  }
  finding_figure c;
  if (counter_figure_of(*rr, "l1d_misses_per_line",
                        "sum_par_rr L1D misses per line read", c)) {
    f.figures.push_back(c);
    if (par != nullptr &&
        counter_figure_of(*par, "l1d_misses_per_line",
                          "sum_par L1D misses per line read", c)) {
      f.figures.push_back(c);
    }
  }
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

finding thread_start(const sweep_outcome& o) {
  const std::string id = "thread_start";
  const std::string condition =
      "several sizes; on the smallest, where the fixed cost leads, at the "
      "largest count; more costly where the time ratio's whole interval is "
      "above 1; break-even: the smallest size from which the whole speedup "
      "interval is above 1";
  const std::uint32_t t = largest_count(o);
  if (!has_kernel(o, kPar) || (!has_kernel(o, kLoc) && !has_kernel(o, kMtx))) {
    return missing(id,
                   "Thread start: not measured; " +
                       add_kernels({kLoc, kMtx, kPar}, o) + ".",
                   condition);
  }
  if (o.costs.empty() || t < 2) {
    finding f = missing(
        id,
        "Thread start: the fixed costs and break-even sizes are not measured; "
        "they need several sizes and a count above 1, e.g. --elements "
        "2^10-2^28:4.",
        condition);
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
  const std::uint64_t n = smallest_measured(o);
  const sweep_point* par = point_at(o, kPar, t, n);
  finding f;
  f.id = id;
  f.condition = condition;
  std::vector<std::string> parts;
  bool any_shown = false;
  bool all_stated = true;
  for (const std::string_view k : {kLoc, kMtx}) {
    const sweep_point* p = point_at(o, k, t, n);
    if (p == nullptr || par == nullptr) continue;
    f.figures.push_back(ratio_figure(*p, *par));
    const median_interval r = f.figures.back().value;
    const median_interval own = scaled(median_with_interval(p->seconds), 1e6);
    f.figures.push_back({std::string(k) + " time per call on " +
                             std::to_string(n) + " elements at " +
                             std::to_string(t) + " threads",
                         "us", own, true, {name_of(*p)}});
    const bool stated = precise(o, {p, par});
    std::string part = std::string(k) +
                       (stated ? " costs " + with_interval(own) + " us," : "");
    switch (against_one(r, stated)) {
      case side::above:
        part += " more than sum_par" +
                (stated ? ", " + with_interval(r) + " times its time"
                        : std::string(" by its whole interval"));
        any_shown = true;
        break;
      case side::below:
        part += " less than sum_par by its whole interval" +
                in_brackets(r, stated);
        any_shown = true;
        break;
      default:
        part += " indistinguishable from sum_par" + in_brackets(r, stated);
        break;
    }
    all_stated &= stated;
    if (const cost_summary* c = cost_of(o, k, t);
        c && c->break_even_applies && all_precise_at(o, k, t)) {
      part += ", and " + break_even_text(*c);
      if (c->measured.what != break_even::kind::never) {
        f.figures.push_back({std::string(k) + " break-even size at " +
                                 std::to_string(t) + " threads",
                             "elements",
                             exact(static_cast<double>(c->measured.elements)),
                             false,
                             {point_name(k, t, c->measured.elements)}});
      }
    }
    parts.push_back(part);
  }
  if (par == nullptr || parts.empty()) {
    return missing(id, "Thread start: no points at " + std::to_string(n) +
                           " elements to compare.",
                   condition);
  }
  const median_interval par_own =
      scaled(median_with_interval(par->seconds), 1e6);
  f.figures.push_back({"sum_par time per call on " + std::to_string(n) +
                           " elements at " + std::to_string(t) + " threads",
                       "us", par_own, true, {name_of(*par)}});
  all_stated &= precise(o, {par});
  // sum_par's own part holds only figures: with none stated it says nothing.
  std::string par_part;
  if (all_stated) {
    par_part = "sum_par, whose OpenMP team outlives the call, " +
               with_interval(par_own) + " us";
  }
  if (const cost_summary* c = cost_of(o, kPar, t);
      c && c->break_even_applies && all_precise_at(o, kPar, t)) {
    par_part += (par_part.empty() ? "sum_par " : ", and ") + break_even_text(*c);
  }
  if (!par_part.empty()) parts.push_back(par_part);
  f.kind = any_shown ? finding_kind::shown : finding_kind::indistinguishable;
  f.sentence = "Thread start: a call on " + std::to_string(n) +
               " elements at " + std::to_string(t) + " threads: " +
               list_text(parts) + (all_stated ? "" : unstated(o)) + ".";
  return f;
}

finding barrier(const sweep_outcome& o) {
  const std::string id = "barrier";
  const std::string condition =
      "at the largest count on the smallest size timed, where the fixed cost "
      "leads; per-round difference of the two kernels' times divided by the "
      "ceil(log2 T) barrier phases; shown where its interval excludes 0";
  const std::uint32_t t = largest_count(o);
  if (!has_kernel(o, kBar) || !has_kernel(o, kLoc)) {
    return missing(id,
                   "Barrier: not measured; " + add_kernels({kBar, kLoc}, o) +
                       ".",
                   condition);
  }
  if (t < 2) {
    return missing(id,
                   "Barrier: not shown; a barrier needs a thread count above 1 "
                   "in --threads.",
                   condition);
  }
  const std::uint64_t n = smallest_measured(o);
  const sweep_point* bar = point_at(o, kBar, t, n);
  const sweep_point* loc = point_at(o, kLoc, t, n);
  if (bar == nullptr || loc == nullptr) {
    return missing(id, "Barrier: no paired points.", condition);
  }
  const double phases = std::ceil(std::log2(static_cast<double>(t)));
  std::vector<double> per_phase;
  for (std::size_t r = 0; r < std::min(bar->seconds.size(), loc->seconds.size());
       ++r) {
    per_phase.push_back((bar->seconds[r] - loc->seconds[r]) / phases * 1e6);
  }
  const median_interval d = median_with_interval(per_phase);
  finding f;
  f.id = id;
  f.condition = condition;
  f.figures.push_back({"(sum_cpp_bar - sum_loc_cpp) time per barrier phase at " +
                           std::to_string(t) + " threads, " + size_text(n),
                       "us", d, true, {name_of(*bar), name_of(*loc)}});
  const std::string where = " at " + std::to_string(t) + " threads (" +
                            std::to_string(static_cast<int>(phases)) +
                            (phases == 1 ? " phase), " : " phases), ") + size_text(n);
  const bool stated = precise(o, {bar, loc});
  // A difference has no scale to set a margin on: imprecise points make
  // no claim about it.
  const bool strong =
      d.n >= 2 && d.confidence >= kClaimConfidence && stated;
  if (strong && d.low > 0) {
    f.sentence = "Barrier: sum_cpp_bar costs more per call than sum_loc_cpp" +
                 where +
                 (stated ? ", " + with_interval(d) + " us per barrier phase" +
                               confidence_note(d)
                         : unstated(o)) +
                 ".";
  } else if (strong && d.high < 0) {
    f.sentence = "Barrier: sum_cpp_bar was cheaper than sum_loc_cpp by its "
                 "whole interval" + where +
                 (stated ? ", " + with_interval(scaled(d, -1.0)) + " us per phase"
                         : std::string()) +
                 ": its caller works as worker 0, which saves a thread start "
                 "that its phases do not cost.";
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
  finding_figure c;
  if (counter_figure_of(*bar, "context_switches_per_call",
                        "sum_cpp_bar context switches per call", c)) {
    f.figures.push_back(c);
  }
  return f;
}

finding combining(const sweep_outcome& o) {
  const std::string id = "combining";
  const std::string condition =
      "sum_cpp_mtx's time over sum_loc_cpp's in the same rounds at the "
      "largest count, on the smallest size timed and on the largest; a "
      "difference only where the whole interval is off 1";
  const std::uint32_t t = largest_count(o);
  if (!has_kernel(o, kMtx) || !has_kernel(o, kLoc)) {
    return missing(id,
                   "Combining: not measured; " + add_kernels({kMtx, kLoc}, o) +
                       ".",
                   condition);
  }
  if (t < 2) {
    return missing(id,
                   "Combining: not shown; combining needs a thread count above "
                   "1 in --threads.",
                   condition);
  }
  finding f;
  f.id = id;
  f.condition = condition;
  std::vector<std::string> parts;
  bool differs = false;
  bool all_stated = true;
  std::vector<std::uint64_t> sizes{smallest_measured(o)};
  if (o.largest_size() != sizes.front()) sizes.push_back(o.largest_size());
  for (const std::uint64_t n : sizes) {
    const sweep_point* mtx = point_at(o, kMtx, t, n);
    const sweep_point* loc = point_at(o, kLoc, t, n);
    if (mtx == nullptr || loc == nullptr) continue;
    f.figures.push_back(ratio_figure(*mtx, *loc));
    const median_interval r = f.figures.back().value;
    const bool stated = precise(o, {mtx, loc});
    const side s = against_one(r, stated);
    all_stated &= stated;
    differs |= s == side::above || s == side::below;
    parts.push_back(
        (s == side::above   ? std::string("slower")
         : s == side::below ? std::string("faster")
                            : std::string("indistinguishable")) +
        in_brackets(r, stated) + " on " + size_text(n));
  }
  if (parts.empty()) {
    return missing(id, "Combining: no paired points.", condition);
  }
  f.kind = differs ? finding_kind::shown : finding_kind::indistinguishable;
  f.sentence = "Combining: sum_cpp_mtx, which adds each worker's sum to one "
               "total under a mutex, against sum_loc_cpp, whose caller adds "
               "padded slots after the join, at " + std::to_string(t) +
               " threads: " + list_text(parts) +
               (differs ? ""
                : all_stated ? "; how they combine makes no difference here"
                             : "; this run cannot tell them apart") +
               (all_stated || !differs ? "" : unstated(o)) + ".";
  return f;
}

finding production(const sweep_outcome& o) {
  const std::string id = "production";
  const std::string condition =
      "each production reduction's time over sum_par's in the same rounds at "
      "the largest count on the largest array; faster or slower only where "
      "the whole interval is off 1";
  // The production reductions are the catalogue's kernels beyond the
  // benchmark's seven.
  std::vector<std::string_view> present, known;
  const auto all = kernel_catalogue();
  for (std::size_t i = all_kernels().size(); i < all.size(); ++i) {
    if (all[i].fn == nullptr) continue;
    known.push_back(all[i].name);
    if (has_kernel(o, all[i].name)) present.push_back(all[i].name);
  }
  if (present.empty() || !has_kernel(o, kPar)) {
    std::vector<std::string> needed;
    if (!has_kernel(o, kPar)) needed.emplace_back(kPar);
    if (present.empty()) {
      std::string one = known.empty() ? std::string("a production reduction")
                                      : std::string(known.front());
      for (std::size_t i = 1; i < known.size(); ++i) {
        one += (i + 1 == known.size() ? " or " : ", ") + std::string(known[i]);
      }
      needed.push_back(one);
    }
    return missing(id,
                   "Production reductions: not measured; add " +
                       list_text(needed) + " to --kernels.",
                   condition);
  }
  const std::uint32_t t = largest_count(o);
  const std::uint64_t n = o.largest_size();
  const sweep_point* par = point_at(o, kPar, t, n);
  finding f;
  f.id = id;
  f.condition = condition;
  std::vector<std::string> parts;
  bool differs = false;
  bool all_stated = true;
  for (const std::string_view k : present) {
    const sweep_point* p = point_at(o, k, t, n);
    if (p == nullptr || par == nullptr) continue;
    f.figures.push_back(ratio_figure(*p, *par));
    const median_interval r = f.figures.back().value;
    const side s = against_one(r, precise(o, {p, par}));
    differs |= s == side::above || s == side::below;
    parts.push_back(std::string(k) +
                    (s == side::above   ? " slower"
                     : s == side::below ? " faster"
                                        : " indistinguishable") +
                    (precise(o, {p, par})
                         ? ", " + with_interval(r) + " times its time"
                         : std::string()));
    all_stated &= precise(o, {p, par});
  }
  if (parts.empty()) {
    return missing(id, "Production reductions: no paired points.", condition);
  }
  f.kind = differs ? finding_kind::shown : finding_kind::indistinguishable;
  f.sentence = "Production reductions against sum_par at " + threads_text(t) +
               ", " + size_text(n) + ": " + list_text(parts) +
               (all_stated || !differs ? "" : unstated(o)) + ".";
  return f;
}

finding cache_levels(const sweep_outcome& o) {
  const std::string id = "cache_levels";
  const std::string condition =
      "several sizes in two regimes or more; the sequential sum (the "
      "baseline timed in every round) at the first count, on the largest "
      "size of each regime";
  if (o.sizes.size() < 2 || o.cells.empty()) {
    return missing(id,
                   "Cache levels: not measured; sum's rate in each regime needs "
                   "several sizes, e.g. --elements 2^10-2^28:4.",
                   condition);
  }
  const std::uint32_t t = o.cells.front().threads;
  std::vector<const sweep_cell*> largest_of;  // per regime, in L1..memory order
  for (const regime r : {regime::l1, regime::l2, regime::l3, regime::memory}) {
    const sweep_cell* pick = nullptr;
    for (const sweep_cell& c : o.cells) {
      if (c.threads != t || c.probe || c.sequential_regime != r) continue;
      if (pick == nullptr || c.elements > pick->elements) pick = &c;
    }
    if (pick != nullptr) largest_of.push_back(pick);
  }
  if (largest_of.size() < 2) {
    return missing(id,
                   "Cache levels: not shown; every size lies in one regime; "
                   "widen --elements, e.g. 2^10-2^28:4.",
                   condition);
  }
  finding f;
  f.id = id;
  f.condition = condition;
  std::vector<std::string> parts;
  std::vector<median_interval> rates;
  bool stated = true;
  for (const sweep_cell* c : largest_of) {
    // GB/s per round from the baseline's times: a shorter time is a
    // higher rate, so the interval's ends swap.
    const median_interval time = median_with_interval(c->baseline);
    stated &= o.plan.precision_percent <= 0 ||
              half_width_percent(time) <= o.plan.precision_percent;
    const double bytes = static_cast<double>(bytes_of(c->elements));
    median_interval rate = time;
    rate.median = bytes / time.median / 1e9;
    rate.low = bytes / time.high / 1e9;
    rate.high = bytes / time.low / 1e9;
    rates.push_back(rate);
    f.figures.push_back({std::string("sum read rate in ") +
                             regime_name(c->sequential_regime) + ", " +
                             size_text(c->elements),
                         "GB/s", rate, true,
                         {point_name(kSum, t, c->elements)}});
    parts.push_back(with_interval(rate) + " GB/s in " +
                    (c->sequential_regime == regime::memory
                         ? std::string("memory")
                         : std::string("the ") +
                               regime_name(c->sequential_regime)) +
                    " (" + size_text(c->elements) + ")");
  }
  if (!stated) {
    // The steps between the levels, each on the side its whole intervals
    // put it.
    std::string steps;
    for (std::size_t i = 0; i < largest_of.size(); ++i) {
      const std::string level =
          largest_of[i]->sequential_regime == regime::memory
              ? std::string("memory")
              : std::string("the ") + regime_name(largest_of[i]->sequential_regime);
      if (i == 0) {
        steps = level;
        continue;
      }
      const bool strong = rates[i].confidence >= kClaimConfidence &&
                          rates[i - 1].confidence >= kClaimConfidence;
      steps += strong && rates[i].high * kImpreciseMargin <= rates[i - 1].low
                   ? ", then slower in " + level
               : strong && rates[i].low >= rates[i - 1].high * kImpreciseMargin
                   ? ", then faster in " + level
                   : ", then not told apart in " + level;
    }
    f.sentence = "Cache levels: one thread of sum reads " + steps +
                 " (slower or faster: the whole intervals 1.5 times apart)" +
                 unstated(o) + ".";
    return f;
  }
  f.sentence = "Cache levels: one thread of sum reads " + list_text(parts) + ".";
  return f;
}

finding trust(const sweep_outcome& o) {
  finding f;
  f.id = "trust";
  f.condition =
      "every reported point: its intervals within the precision target "
      "(when there is one), its ceiling share alike in the first and the "
      "second half of its rounds, the OpenMP team where it was placed, every "
      "result right";
  std::vector<std::string> missed, drifted;
  std::size_t points = 0;
  const sweep_point* widest = nullptr;
  for (const sweep_point& p : o.points) {
    if (p.probe) continue;
    ++points;
    if (o.plan.precision_percent > 0 && !p.converged) {
      missed.push_back(name_of(p));
      if (widest == nullptr || p.precision_percent > widest->precision_percent) {
        widest = &p;
      }
    }
    if (p.drifted) drifted.push_back(name_of(p));
  }
  std::uint32_t repairs = 0;
  for (const sweep_cell& c : o.cells) repairs += c.placement_repairs;
  std::vector<std::string> doubts;
  if (!o.wrong.empty()) {
    doubts.push_back(std::to_string(o.wrong.size()) +
                     (o.wrong.size() == 1 ? " wrong result" : " wrong results"));
  }
  if (!missed.empty()) {
    doubts.push_back(std::to_string(missed.size()) + " of " +
                     std::to_string(points) + " points missed the ±" +
                     number(o.plan.precision_percent, 2) +
                     " % target (the widest ±" +
                     number(widest->precision_percent, 2) + " %, " +
                     name_of(*widest) + ")");
    f.figures.push_back({"points that missed the precision target", "points",
                         exact(static_cast<double>(missed.size())), false,
                         missed});
    f.figures.push_back({"the widest half-width", "%",
                         exact(widest->precision_percent), false,
                         {name_of(*widest)}});
  }
  if (!drifted.empty()) {
    doubts.push_back(std::to_string(drifted.size()) +
                     (drifted.size() == 1
                          ? " point drifted between the first and the second "
                            "half of its rounds, so the machine changed under "
                            "it"
                          : " points drifted between the first and the second "
                            "half of their rounds, so the machine changed "
                            "under them"));
    f.figures.push_back({"points whose halves disagree", "points",
                         exact(static_cast<double>(drifted.size())), false,
                         drifted});
  }
  if (repairs > 0) {
    doubts.push_back("the OpenMP team had moved " + std::to_string(repairs) +
                     (repairs == 1 ? " time" : " times") + " and was put back");
    f.figures.push_back({"placement repairs", "times",
                         exact(static_cast<double>(repairs)), false, {}});
  }
  if (doubts.empty()) {
    f.sentence = "Trust: all " + std::to_string(points) + " points " +
                 (o.plan.precision_percent > 0
                      ? "reached the ±" + number(o.plan.precision_percent, 2) +
                            " % target, "
                      : "ran their rounds, ") +
                 "none drifted, the threads stayed where they were placed and "
                 "every result was right.";
  } else {
    f.sentence = "Trust: " + list_text(doubts) +
                 "; read the figures of those points with care.";
  }
  return f;
}

}  // namespace

const char* finding_kind_name(finding_kind kind) {
  switch (kind) {
    case finding_kind::shown:
      return "shown";
    case finding_kind::indistinguishable:
      return "indistinguishable";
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
  std::vector<finding> all{memory_bound(o), false_sharing(o), round_robin(o),
                           thread_start(o), barrier(o),       combining(o),
                           production(o),   cache_levels(o)};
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

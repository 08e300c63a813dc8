// What every lesson shares (findings_lessons.h): the kernels, the points,
// the verdict of an interval and the words it is said in.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "parsum/common/text.h"
#include "parsum/kernels/production.h"
#include "parsum/work/data_set.h"
#include "sweep/analysis/findings_lessons.h"

namespace parsum::lessons {

// Entries whose fn is null are in the catalogue but cannot be run, so they are left out. The views
// refer to names held by the catalogue, not by the result.
std::vector<std::string_view> production_kernels() {
  std::vector<std::string_view> built;
  for (const named_kernel* k : kernels_studied_in(parsum::lesson::production)) {
    if (k->fn != nullptr) built.push_back(k->name);
  }
  return built;
}

// Through the catalogue, so that a lesson naming a kernel the catalogue
// lacks finds it in no run.
bool has_kernel(const sweep_outcome& o, std::string_view name) {
  const named_kernel* k = find_kernel(name);
  return k != nullptr && std::find(o.kernels.begin(), o.kernels.end(),
                                   k->name) != o.kernels.end();
}

// Probe points count: the fixed cost is timed on them.
const sweep_point* point_at(const sweep_outcome& o, std::string_view kernel,
                            std::uint32_t threads, std::uint64_t elements) {
  // The pointer leads into o.points, so it holds only while that vector is unchanged. Null means
  // the run has no such point.
  for (const sweep_point& p : o.points) {
    if (p.kernel == kernel && p.threads == threads && p.elements == elements) {
      return &p;
    }
  }
  return nullptr;
}

// Figures store this name, and on_moved_cell reads the thread count and the size back out of it,
// so the two must agree on its format.
std::string name_of(const sweep_point& p) {
  return point_name(p.kernel, p.threads, p.elements);
}

// points_of leaves out probe points, so unlike point_at this never returns one.
std::vector<const sweep_point*> on_largest(const sweep_outcome& o,
                                           std::string_view kernel) {
  std::vector<const sweep_point*> at;
  for (const sweep_point* p : o.points_of(kernel)) {
    if (p->elements == o.largest_size()) at.push_back(p);
  }
  return at;
}

// The last count is the largest only while plan.threads is in ascending order. With no counts the
// result is 0, which lacks_count treats like a single thread.
std::uint32_t largest_count(const sweep_outcome& o) {
  return o.plan.threads.empty() ? 0 : o.plan.threads.back();
}

// Relies on ascending sizes in the same way; 0 stands for a run without sizes.
std::uint64_t smallest_measured(const sweep_outcome& o) {
  return o.sizes.empty() ? 0 : o.sizes.front();
}

// The unit belongs to the median, so it goes in before the bracket: "1.5 [1.4, 1.6]" with "ns"
// becomes "1.5 ns [1.4, 1.6]". The text must hold " [", as substr throws when the search finds
// nothing; interval_in_words writes it on both of its paths.
std::string with_unit(const median_interval& m, const std::string& unit,
                      double scale) {
  const std::string text = interval_in_words(m, scale);
  const std::size_t bracket = text.find(" [");
  return text.substr(0, bracket) + " " + unit + text.substr(bracket);
}

std::string in_brackets(const median_interval& m, bool stated) {
  return stated ? " (" + interval_in_words(m) + ")" : "";
}

// Silent when there are no rounds or the confidence is full, so callers can append it
// unconditionally. A confidence of 0.9375 is said as 94 %.
std::string confidence_note(const median_interval& m) {
  if (m.n == 0 || at_full_confidence(m.confidence)) return "";
  return " (" + std::to_string(m.n) +
         " rounds: the interval is their range, at " +
         significant_text(m.confidence * 100, 2) + " % confidence)";
}

std::string size_text(std::uint64_t elements) {
  return std::to_string(elements) + " elements (" +
         byte_text(bytes_of(elements)) + ")";
}

// With a single size, naming it would tell nothing apart, so the phrase is dropped.
std::string on_size(const sweep_outcome& o, std::uint64_t elements) {
  return o.sizes.size() > 1 ? " on " + size_text(elements) : "";
}

std::string list_text(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The last separator is a word: three items read "a, b and c", two read "a and b", and an
    // empty list gives an empty text.
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// At least one needed kernel must be absent, or the advice names nothing; lacks_kernels checks
// that before it calls.
std::string add_kernels(const std::vector<std::string_view>& needed,
                        const sweep_outcome& o) {
  std::vector<std::string> absent;
  for (const std::string_view k : needed) {
    if (!has_kernel(o, k)) absent.emplace_back(k);
  }
  return "add " + list_text(absent) + " to --kernels";
}

// n and confidence carry over unchanged, as scaling alters no round. [1, 2] scaled by -1 becomes
// -1 and -2, then is swapped to [-2, -1].
median_interval scaled(median_interval m, double by) {
  m.median *= by;
  m.low *= by;
  m.high *= by;
  // A negative scale turns the interval round: its low end is the larger.
  if (m.low > m.high) std::swap(m.low, m.high);
  return m;
}

// Gives a single known value the shape of an interval of zero width, so that it can be stored as a
// figure. The confidence keeps its default.
median_interval exact(double value, std::size_t n) {
  median_interval m;
  m.n = n;
  m.median = m.low = m.high = value;
  return m;
}

bool enough_rounds(const median_interval& m) {
  // The count is tested besides the confidence, so one round never supports a claim, whatever
  // confidence its interval carries.
  return m.n >= 2 && m.confidence >= kClaimConfidence;
}

// An interval of too few rounds and one that holds 1 are different
// reasons, and the sentence says which.
std::string too_few_text(std::size_t rounds) {
  return "too few rounds to tell: " + std::to_string(rounds) +
         (rounds == 1 ? " round" : " rounds") + ", a claim needs " +
         std::to_string(kClaimRounds);
}

std::string margin_text() {
  return significant_text(kImpreciseMargin, 2) + " times off 1";
}

bool precise(const sweep_outcome& o,
             std::initializer_list<const sweep_point*> points) {
  // Without a precision target there is none to miss, so every point passes.
  if (o.plan.precision_percent <= 0) return true;
  return std::all_of(points.begin(), points.end(), [](const sweep_point* p) {
    // Null points are passed over, which lets callers hand in optional ones. A point that
    // converged but drifted still fails: its two halves of rounds disagree, so a narrow interval
    // alone does not fix its size.
    return p == nullptr || (p->converged && !p->drifted);
  });
}

std::string target_text(const sweep_outcome& o) {
  return "the ±" + significant_text(o.plan.precision_percent, 2) + " % target";
}

// Opens with a semicolon because it continues a sentence that has already named the side.
std::string unstated(const sweep_outcome& o) {
  return "; by how much is not stated, as the points missed " +
         target_text(o) + " (from such points a side needs the whole "
         "interval " + margin_text() + ", as here)";
}

std::string state_advice() {
  return "a larger --max-time, for more rounds, or a quieter machine would "
         "state it";
}

const sweep_cell* cell_at(const sweep_outcome& o, std::uint32_t threads,
                          std::uint64_t elements) {
  for (const sweep_cell& c : o.cells) {
    if (c.threads == threads && c.elements == elements) return &c;
  }
  return nullptr;
}

// A cell that is not in the run counts as not moved.
bool moved_at(const sweep_outcome& o, std::uint32_t threads,
              std::uint64_t elements) {
  const sweep_cell* c = cell_at(o, threads, elements);
  return c != nullptr && host_moved_cpus(*c);
}

// A figure keeps the names of its points, not pointers to them, so the cell is recovered by
// parsing each name. One point on a moved cell is enough.
bool on_moved_cell(const sweep_outcome& o, const finding& f) {
  for (const finding_figure& figure : f.figures) {
    for (const std::string& name : figure.points) {
      const std::size_t t = name.find("/threads:");
      const std::size_t n = name.find("/elements:");
      if (t == std::string::npos || n == std::string::npos) continue;
      // 9 and 10 are the lengths of "/threads:" and "/elements:". The conversion stops at the
      // first character that is no digit, so "/threads:8/elements:4096" gives 8 and 4096.
      const auto threads = std::strtoul(name.c_str() + t + 9, nullptr, 10);
      const auto elements = std::strtoull(name.c_str() + n + 10, nullptr, 10);
      if (moved_at(o, static_cast<std::uint32_t>(threads), elements)) {
        return true;
      }
    }
  }
  return false;
}

std::string state_advice(bool moved) {
  if (!moved) return state_advice();
  return "more rounds would not state it, as the read reference took two "
         "levels of time there (see the warnings)";
}

finding lesson::start() const {
  finding f;
  f.id = id;
  f.condition = condition;
  return f;
}

// The finding carries a sentence and no figures. lacks_kernels and lacks_count both end here, so
// each missing measurement gets the same kind.
finding lesson::lacks(const std::string& what) const {
  finding f = start();
  f.kind = finding_kind::not_measured;
  f.sentence = title + ": " + what;
  return f;
}

// An empty optional means nothing is missing and the lesson may go on; an empty list of needed
// kernels gives that too.
std::optional<finding> lesson::lacks_kernels(
    const sweep_outcome& o, const std::vector<std::string_view>& needed) const {
  if (std::all_of(needed.begin(), needed.end(),
                  [&o](std::string_view k) { return has_kernel(o, k); })) {
    return std::nullopt;
  }
  return lacks("not measured; " + add_kernels(needed, o) + ".");
}

std::optional<finding> lesson::lacks_count(std::uint32_t t,
                                           const std::string& what) const {
  if (t >= 2) return std::nullopt;
  return lacks("not shown; " + what +
               " needs a thread count above 1 in --threads.");
}

// stated goes into interval_kind as well as into the verdict: imprecise points need the whole
// interval further from 1 before they show a side. Such a side is then shown without its size.
verdict ratio_verdict(const median_interval& ratio, bool stated) {
  verdict v;
  v.ratio = ratio;
  v.stated = stated;
  v.kind =
      interval_kind(ratio, difference_form::ratio, stated, kEquivalenceMargin);
  return v;
}

// a's time over b's, round by round: both ran in the same rounds of their
// cell, so a slow moment of the machine hits both.
verdict add_ratio(finding& f, const sweep_outcome& o, const sweep_point& a,
                  const sweep_point& b) {
  // The label takes the threads and the size from a alone, so a and b must come from the same
  // cell. Their order matters: 2 s for a against 1 s for b is a ratio of 2, which verdict_word
  // calls slower.
  f.figures.push_back({std::string(a.kernel) + " / " + std::string(b.kernel) +
                           " time per call at " + threads_text(a.threads) +
                           ", " + size_text(a.elements),
                       "x",
                       median_with_interval(per_round_ratios(a.seconds, b.seconds)),
                       true,
                       {name_of(a), name_of(b)}});
  return ratio_verdict(f.figures.back().value, precise(o, {&a, &b}));
}

// The word describes the first kernel of the ratio. The sides are handled first, so the switch
// only words the verdicts that have none.
std::string verdict_word(const verdict& v) {
  if (v.above()) return "slower";
  if (v.below()) return "faster";
  switch (v.kind) {
    case finding_kind::too_few_rounds:
      return "not told apart (" + too_few_text(v.ratio.n) + ")";
    case finding_kind::not_stated:
      return "not stated (its interval excludes 1 but lies less than " +
             margin_text() + ", from points that missed the target)";
    case finding_kind::undecided:
      return "undecided (its interval holds 1 but reaches past " +
             equivalence_text() + ")";
    default:
      return "indistinguishable (within " + equivalence_text() + ")";
  }
}

// Flags only accumulate, so the order of the verdicts does not matter. A verdict of too few rounds
// sets no kind flag; kind() falls back to it when nothing else was added.
void tally::add(const verdict& v) {
  differs |= v.kind == finding_kind::shown;
  unclear |= v.kind == finding_kind::not_stated;
  undecided |= v.kind == finding_kind::undecided;
  holds_null |= v.kind == finding_kind::indistinguishable ||
                v.kind == finding_kind::not_measured;
  all_stated &= v.stated;
  shown_unsized |= v.kind == finding_kind::shown && !v.stated;
}

finding_kind tally::kind() const {
  // The strongest kind wins: one shown among three undecided gives shown, while one undecided
  // among indistinguishable ones gives undecided, as a null result must not hide an open question.
  if (differs) return finding_kind::shown;
  if (unclear) return finding_kind::not_stated;
  if (undecided) return finding_kind::undecided;
  return holds_null ? finding_kind::indistinguishable
                    : finding_kind::too_few_rounds;
}

// out is written only on success. The value is already a median over the counted rounds, so
// exact() wraps it without a spread.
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

// b is looked at only once a has a figure, so b never appears alone. push_back copies c, which is
// why it can be filled again for b.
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

}  // namespace parsum::lessons

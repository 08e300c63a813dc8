#ifndef PARSUM_SWEEP_ANALYSIS_FINDINGS_LESSONS_H_
#define PARSUM_SWEEP_ANALYSIS_FINDINGS_LESSONS_H_

// What the lessons share: their kernels, the verdict of a ratio, the words
// a verdict is said in, and each lesson's entry point. One lesson to a file
// (findings_<lesson>.cc); findings.cc holds the table that lists them.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/sweep/analysis/findings.h"
#include "parsum/sweep/analysis/interval_text.h"

namespace parsum::lessons {

// The lessons are about particular kernels of the benchmark, which the
// sentences name.
inline constexpr std::string_view kSum = "sum";
inline constexpr std::string_view kPar = "sum_par";
inline constexpr std::string_view kRr = "sum_par_rr";
inline constexpr std::string_view kRrNoCache = "sum_par_rr_no_cache";
inline constexpr std::string_view kLoc = "sum_loc_cpp";
inline constexpr std::string_view kBar = "sum_cpp_bar";
inline constexpr std::string_view kMtx = "sum_cpp_mtx";

// The lessons read the kernel table here only: by name (every has_kernel
// goes through find_kernel) and by role (the production reductions this
// build has: the kernels the table says the production lesson studies).
std::vector<std::string_view> production_kernels();

// Whether the run measured `name`, a kernel of the catalogue.
bool has_kernel(const sweep_outcome& o, std::string_view name);
// The point of `kernel` at (threads, elements), probes included, or null.
const sweep_point* point_at(const sweep_outcome& o, std::string_view kernel,
                            std::uint32_t threads, std::uint64_t elements);
std::string name_of(const sweep_point& p);
// A kernel's points on the largest array, by count.
std::vector<const sweep_point*> on_largest(const sweep_outcome& o,
                                           std::string_view kernel);
std::uint32_t largest_count(const sweep_outcome& o);
// The smallest reported size, where the fixed cost shows most. Not the
// fixed-cost probe: the JSON leaves its points out, and a page written
// from a saved run must state what the live one stated.
std::uint64_t smallest_measured(const sweep_outcome& o);

// A sentence writes its figures with interval_text.h's significant_text
// and interval_in_words, as the page and the table do.
// "268 GB/s [250, 280]": a figure with its unit before its interval.
std::string with_unit(const median_interval& m, const std::string& unit,
                      double scale = 1.0);
// " (2.31 [2.10, 2.52])", or nothing where the figure is not stated.
std::string in_brackets(const median_interval& m, bool stated);
// "(5 rounds: the interval is their range, at 94 % confidence)" where the
// rounds are too few for a 95 % interval.
std::string confidence_note(const median_interval& m);
// "268435456 elements (1.0 GiB)".
std::string size_text(std::uint64_t elements);
// " on 268435456 elements (1.0 GiB)" where the run has several sizes.
std::string on_size(const sweep_outcome& o, std::uint64_t elements);
// "a, b and c".
std::string list_text(const std::vector<std::string>& items);
std::string add_kernels(const std::vector<std::string_view>& needed,
                        const sweep_outcome& o);

median_interval scaled(median_interval m, double by);
// A figure without an interval.
median_interval exact(double value, std::size_t n = 1);

// Whether an interval is wide enough in rounds to carry any claim.
bool enough_rounds(const median_interval& m);
// "too few rounds to tell: 3 rounds, a claim needs 5".
std::string too_few_text(std::size_t rounds);
// "1.5 times off 1": the margin an imprecise ratio must clear, in words.
std::string margin_text();

// Whether this run may state how large a figure is, not only on which side
// of 1 (or 0) its interval lies: every point behind it reached the run's
// precision target and did not drift. One run's interval holds what varies
// between its rounds, not what varies between runs (another process, the
// clock, the pages the array got): back to back, the medians of points that
// missed the target land outside each other's intervals, while the side of
// 1 that a whole interval lies on holds. A run without a target
// (--precision 0) asked for exactly its rounds: its figures are stated.
bool precise(const sweep_outcome& o,
             std::initializer_list<const sweep_point*> points);
// "the ±2.0 % target".
std::string target_text(const sweep_outcome& o);
// What a sentence says in place of a figure that is not stated.
std::string unstated(const sweep_outcome& o);
// What would state a figure that is not stated: more rounds.
std::string state_advice();
// Whether a figure of `f` stands on a point of a cell the host moved
// (host_moved_cpus), whose two levels more rounds do not undo.
bool on_moved_cell(const sweep_outcome& o, const finding& f);
// The cell at (threads, elements), or null.
const sweep_cell* cell_at(const sweep_outcome& o, std::uint32_t threads,
                          std::uint64_t elements);
// Whether the cell at (threads, elements) is one the host moved.
bool moved_at(const sweep_outcome& o, std::uint32_t threads,
              std::uint64_t elements);
// What would state a figure that is not stated, on cells of which some
// the host moved (`moved`): there more rounds would not, as the warnings
// say of those cells, and the advice to take them would send the user
// after the wrong cause.
std::string state_advice(bool moved);

// What every finding of one lesson shares: its id, the name its sentence
// opens with and the condition under which it is stated.
struct lesson {
  std::string id;
  std::string title;  // "Barrier"
  std::string condition;

  finding start() const;
  // "Barrier: " + what, as a lesson the run could not show.
  finding lacks(const std::string& what) const;
  // Where a kernel the lesson compares was not run: which to add.
  std::optional<finding> lacks_kernels(
      const sweep_outcome& o, const std::vector<std::string_view>& needed) const;
  // Where the largest count is 1: `what` ("a barrier") needs more.
  std::optional<finding> lacks_count(std::uint32_t t,
                                     const std::string& what) const;
};

// One ratio of a finding, added to its figures: a's time over b's, whether
// its size may be stated, and what its interval says (interval_kind).
struct verdict {
  median_interval ratio;
  bool stated = true;
  finding_kind kind = finding_kind::not_measured;
  bool above() const { return kind == finding_kind::shown && ratio.low > 1; }
  bool below() const { return kind == finding_kind::shown && ratio.high < 1; }
};
verdict ratio_verdict(const median_interval& ratio, bool stated);
verdict add_ratio(finding& f, const sweep_outcome& o, const sweep_point& a,
                  const sweep_point& b);
// "slower", "faster", "indistinguishable", or why the run cannot tell.
std::string verdict_word(const verdict& v);

// The verdicts of a finding's several ratios, for its kind and its ending.
struct tally {
  bool differs = false;     // some whole interval off 1
  bool unclear = false;     // some excluding 1 by too little to say
  bool undecided = false;   // some holding 1 and reaching past the margin
  bool holds_null = false;  // some holding 1
  bool all_stated = true;
  // Some ratio claimed a side from imprecise points, without its size:
  // only then does the sentence say by how much is not stated.
  bool shown_unsized = false;

  void add(const verdict& v);
  // Shown where any ratio differs; not stated where any could have and was
  // too imprecise; undecided where any held 1 beyond the equivalence
  // margin; indistinguishable where any held 1; too few rounds only
  // where no ratio could tell at all.
  finding_kind kind() const;
};

// The counter figure `metric` of a point, as a figure without an interval,
// where it was counted.
bool counter_figure_of(const sweep_point& p, std::string_view metric,
                       std::string what, finding_figure& out);
// The counter figure `metric` of a and, where a has it, of b beside it.
void add_counter_pair(finding& f, const sweep_point& a, const sweep_point* b,
                      std::string_view metric, const std::string& what);

finding memory_bound(const sweep_outcome& o, const lesson& l);
finding false_sharing(const sweep_outcome& o, const lesson& l);
finding round_robin(const sweep_outcome& o, const lesson& l);
finding thread_start(const sweep_outcome& o, const lesson& l);
finding barrier(const sweep_outcome& o, const lesson& l);
finding combining(const sweep_outcome& o, const lesson& l);
finding production(const sweep_outcome& o, const lesson& l);
finding cache_levels(const sweep_outcome& o, const lesson& l);

}  // namespace parsum::lessons

#endif  // PARSUM_SWEEP_ANALYSIS_FINDINGS_LESSONS_H_

#ifndef PARSUM_COMPARE_COMPARISON_H_
#define PARSUM_COMPARE_COMPARISON_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "parsum/compare/shift_interval.h"
#include "parsum/kernels/kernels.h"
#include "parsum/sweep/analysis/statistics.h"
#include "parsum/sweep_file/sweep_file.h"

namespace parsum {

// Two sweeps set side by side, point by point: what changed in the code's
// speed, told apart from what changed in the machine. Pure: everything
// comes from the two files and the kernel rows passed in; the outputs
// give it words (compare_output.h).

struct compare_settings {
  // A pair is faster or slower only when its whole interval lies beyond
  // this many percent: above 1 + t, or below 1 / (1 + t), so that 10 %
  // slower and 10 % faster are one step apart in either direction.
  double threshold_percent = 10.0;
  // A reference whose medians differ by more than this between the files
  // (or whose intervals are disjoint) means the machine moved.
  double reference_moved_percent = 10.0;
};

enum class verdict { no_change, faster, slower };

// What a kernel's share is taken of (see design_reference_of).
enum class design_reference { static_read, read_ceiling, sequential_sum };

// One reference of one cell, in both files.
struct reference_move {
  std::string name;  // "the read ceiling"
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  median_interval before, after;  // seconds per call
  double before_gb_per_s = 0.0, after_gb_per_s = 0.0;  // GB = 10^9 bytes
  bool medians_apart = false;  // by more than reference_moved_percent
  bool intervals_disjoint = false;
  bool moved = false;  // either of the two
};

struct compared_point {
  std::string kernel;
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  double before_median_s = 0.0, after_median_s = 0.0;
  // NEW / OLD: above 1 is slower for time, faster for share and speedup.
  ratio_interval time;
  ratio_interval share;    // of the reference of the kernel's design
  ratio_interval speedup;  // over the sequential sum of the same rounds
  design_reference share_of = design_reference::static_read;
  bool machine_changed = false;
  // The moved references of its cell, as indices into
  // sweep_comparison::references.
  std::vector<std::size_t> moved_references;
  // Where the host's steal tells the two runs' machines apart at this
  // point's cell: "the host took 6.1 % of CPUs 0-3 in OLD, 0.3 % in NEW".
  std::vector<std::string> steal_changes;
  // On the time, or on the share where the machine changed (but never
  // for a sequential kernel, whose share of itself is 1); never from an
  // interval below 95 % (too few rounds in a file), which says so.
  verdict outcome = verdict::no_change;
  bool judged_on_share = false;
  bool too_few_rounds = false;
  // The share said slower (faster) while the kernel's own time was lower
  // (higher): its reference moved alone, and the pair gets no verdict.
  // Also set where a pair judged on time has its time and its share
  // beyond the threshold in opposite directions.
  bool time_contradicts_share = false;
  // Why a pair whose machine changed was judged on time and not on its
  // share: its data was in cache, where the reference is no bound, or the
  // reference's own interval was as wide as the threshold. Empty otherwise.
  std::string share_refused;
  // Where the machine changed and the only basis left was the time across
  // the two processes (a sequential kernel at several threads, whose
  // share is itself): a verdict it would have had is withheld, and the
  // text points to ab, which pairs samples taken at one moment.
  bool time_only_across_processes = false;
  // ab in lock-step with several pairs of processes: the pooled interval
  // lay beyond the threshold, but a pair's own median did not, on that
  // side: one pair of processes, not the builds, may be the difference,
  // and the pair gets no verdict.
  bool process_pairs_disagree = false;
  // No verdict either way, for want of precision: the basis interval, at
  // full confidence, holds changes within the threshold and beyond it (it
  // reaches past 1 + t or 1 / (1 + t) without lying wholly beyond). Set
  // only where no other reason withholds the verdict; "no change" is kept
  // for an interval wholly within the threshold.
  bool across_threshold = false;
};

// Whether a point with the outcome "no change" got no verdict: its interval
// lies across the threshold, the process pairs disagree, its rounds were
// too few, or its time was withheld (time_contradicts_share,
// time_only_across_processes). "No change" is left for an interval wholly
// within the threshold.
bool undecided(const compared_point& p);

// A point's verdict as the outputs give it: "slower", "faster",
// "no change", or "undecided" (undecided() above).
std::string verdict_word(const compared_point& p);

struct point_key {
  std::string kernel;
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
};

struct context_difference {
  std::string field;
  std::string before, after;  // "(absent)" where one file lacks the field
};

struct sweep_comparison {
  std::string before_file, after_file;  // as named on the command line
  compare_settings settings;
  bool several_sizes = false;  // either file holds more than one size
  std::vector<context_difference> context;
  std::vector<reference_move> references;  // every shared cell's, moved or not
  std::vector<compared_point> points;      // in OLD's order
  std::vector<point_key> only_before, only_after;
  // "the host took 6.1 % of CPUs 0-3 in OLD, 0.3 % in NEW": the whole
  // run's and each cell's, where the steal tells the machines apart.
  std::vector<std::string> steal_changes;
  // How the figures were estimated; empty: kCompareMethod.
  std::string method;
  // Set where the references are not a basis of any verdict (ab's runs
  // alternate, so the machine's changes hit both sides): `note` says so
  // in place of the references' line.
  std::string references_note;

  // Points with outcome v; for no_change, only those with that verdict,
  // not the undecided ones (counted apart).
  std::size_t count(verdict v) const;
  std::size_t undecided_count() const;
  std::size_t machine_changed_count() const;
  bool any_slower() const { return count(verdict::slower) > 0; }
};

// `known`: the kernel rows that say what each kernel's design can reach
// (design_reference_of); the program passes its build's catalogue.
sweep_comparison compare_sweeps(const sweep_file& before,
                                const sweep_file& after,
                                std::span<const named_kernel> known,
                                const compare_settings& settings = {});

const char* verdict_name(verdict v);  // "no change", "faster", "slower"

// The verdict of one ratio: faster or slower only where the whole interval
// lies beyond the threshold (above 1 + t or below 1 / (1 + t)) at a
// confidence of 95 %; `higher_is_slower` for a time ratio, not for a share.
verdict judge_ratio(const ratio_interval& r, double threshold_percent,
                    bool higher_is_slower);

// Whether an interval at full confidence that lies not wholly beyond the
// threshold still reaches past it on a side: across_threshold's test.
bool reaches_past_threshold(const ratio_interval& r, double threshold_percent);

// "the host took 6.1 % of CPUs 0-3 in OLD, 0.3 % in NEW" where the steal
// tells two runs' machines apart: one of them lost more than
// kStealWarningShare and they differ by more than that; else empty (also
// where either is not known).
std::string steal_change(bool before_known, double before_share,
                         bool after_known, double after_share,
                         const std::vector<int>& cpus);

// The reference timed in the same rounds that a kernel's design can reach,
// by its row in `known`: the read ceiling for a kernel whose runtime
// hands out the work; for a one-thread kernel at several threads the
// sequential sum, since the references then read with all the threads and
// move with their placement while a one-thread loop does not; the
// static-division read for every other (and for a kernel not in `known`).
design_reference design_reference_of(const std::string& kernel,
                                     std::uint32_t threads,
                                     std::span<const named_kernel> known);
// The series of a cell that timed `r`: the ceiling, the sequential sum or
// the static-division read.
const std::vector<double> sweep_file_count::*design_series(design_reference r);

const char* design_reference_name(design_reference r);

}  // namespace parsum

#endif  // PARSUM_COMPARE_COMPARISON_H_

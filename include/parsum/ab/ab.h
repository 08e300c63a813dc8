#ifndef PARSUM_AB_AB_H_
#define PARSUM_AB_AB_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/compare/comparison.h"
#include "parsum/sweep_file/sweep_file.h"

namespace parsum {

// `parsum-sweep ab OLD NEW`: two builds run in alternating processes, so
// that whatever the machine does between processes hits both alike, and
// each point judged on the process pairs. The pure parts live here: the
// order of the runs, the figures of the pairs, the verdicts. Rounds within
// one process are not independent samples of the machine (the host's
// steal, the placement, the page layout hold for a whole process), so the
// unit of evidence is a pair of processes, not a round.

enum class ab_side { old_program, new_program };

struct ab_slot {
  ab_side side = ab_side::old_program;
  std::size_t pair = 0;  // 0-based; both runs of a pair are adjacent
};

// A B B A A B B A ...: `runs` of each, pair p being slots 2p and 2p + 1,
// with OLD first in even pairs and NEW first in odd ones, so that a drift
// of the machine over the session favours neither side.
std::vector<ab_slot> abba_schedule(std::size_t runs);

// The median of the per-pair ratios and its distribution-free 95 %
// interval (binomial order statistics over the pairs, as
// median_with_interval), in compare's ratio form: n_before and n_after are
// both the number of pairs. 6 pairs are the fewest with a 95 % interval.
ratio_interval pair_interval(const std::vector<double>& pair_ratios);

// The figures of one point over the pairs. Each pair gives its ratio NEW /
// OLD of the point's median time per call, of its median share of its
// design's reference, and of its median speedup over the sequential sum,
// each median over the rounds of one process.
struct ab_settings {
  double threshold_percent = 10.0;
};

// The method line every output states.
inline constexpr std::string_view kAbMethod =
    "ratios NEW/OLD per process pair (runs alternate A B B A ...): each "
    "pair's ratio of the point's median times in its two processes; the "
    "figure is the median over the pairs with its 95 % distribution-free "
    "interval (binomial order statistics over the pairs); share and "
    "speedup the same way, judged on time";

// Sets OLD's and NEW's runs side by side, pair i being old_runs[i] and
// new_runs[i] (both must have the same number, at least one). The result
// is a comparison as compare makes one, so that its writers and its forest
// plot serve: the context differences of the first pair's files, the
// points of OLD's first run, each pair's figures over the pairs and a
// verdict on time only where the whole interval lies beyond the
// threshold. The host's steal over the runs (the median of each side's)
// is named where it tells the sides apart. `known`: the kernel rows that
// say each kernel's design reference, as for compare_sweeps. Pure.
sweep_comparison ab_compare(const std::vector<sweep_file>& old_runs,
                            const std::vector<sweep_file>& new_runs,
                            std::span<const named_kernel> known,
                            const ab_settings& settings = {});

// The method line of a lock-step session.
inline constexpr std::string_view kLockstepMethod =
    "ratios NEW/OLD per sample pair (lock-step: one process of each, their "
    "samples in turn A B B A ... on a shared page): a kernel's sample in "
    "round r of OLD's cell against its sample in round r of NEW's, taken "
    "one right after the other; the figure is the "
    "median over the pairs with its 95 % distribution-free interval "
    "(binomial order statistics over the pairs); the share of each side's "
    "own in-run reference of the same round the same way, judged on time";

// What the whole-run alternation adds to its method line when a program
// does not speak the lock-step protocol (or --whole-runs asked for it).
inline constexpr std::string_view kWholeRunsWeaker =
    "whole runs alternate (a program does not speak the lock-step "
    "protocol, or --whole-runs): each ratio spans two processes minutes "
    "apart, so what the machine does between them is in every ratio, and "
    "a change is found only where it exceeds the spread between processes "
    "(on a loaded shared guest a factor of 1.5 at 1 thread, 3 and more at "
    "4 and 15)";

// A lock-step session's two sweeps side by side, pair r being round r of
// a cell in OLD and round r of the same cell in NEW: each round of each
// file is taken as a run of one round, and ab_compare judges the pairs,
// so the figures, the interval and the verdicts are the pairs' exactly as
// for whole runs. A point in one file only, or a round one side lacks
// (a session stopped early), pairs nothing. Pure.
sweep_comparison lockstep_compare(const sweep_file& old_run,
                                  const sweep_file& new_run,
                                  std::span<const named_kernel> known,
                                  const ab_settings& settings = {});

// Several lock-step sessions, session k of fresh processes being
// old_runs[k] against new_runs[k]: their rounds pooled as the pairs of one
// (the figure and the interval are over all of them), and a verdict kept
// only where every session's own median time ratio lies beyond the
// threshold on the verdict's side; elsewhere the point is marked
// process_pairs_disagree and gets none. With one session, the above.
// Pure.
sweep_comparison lockstep_compare(std::span<const sweep_file> old_runs,
                                  std::span<const sweep_file> new_runs,
                                  std::span<const named_kernel> known,
                                  const ab_settings& settings = {});

// Round r of a sweep as a sweep of that round alone: every series reduced
// to its element r, and a point without one left out.
sweep_file round_of(const sweep_file& f, std::size_t r);

// What a program's --version says of it (parsum/sweep/program.h), or
// nullopt when the text is not a parsum-sweep's.
struct program_identity {
  std::string version;  // "1.0.0"
  int schema = -1;      // -1: it does not say (an older build)
  int lockstep = -1;    // its lock-step protocol; -1: it speaks none
  std::vector<std::string> kernels;
};
std::optional<program_identity> parse_version_text(std::string_view text);

// The kernels both programs know, in OLD's order.
std::vector<std::string> common_kernels(const program_identity& a,
                                        const program_identity& b);

// "about 3 min" / "about 45 s" / "under 1 s": a duration for the
// estimate line.
std::string duration_text(double seconds);

}  // namespace parsum

#endif  // PARSUM_AB_AB_H_

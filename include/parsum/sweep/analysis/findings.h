#ifndef PARSUM_SWEEP_ANALYSIS_FINDINGS_H_
#define PARSUM_SWEEP_ANALYSIS_FINDINGS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/sweep/analysis/finding.h"
#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep/analysis/statistics.h"

namespace parsum {

// What a run shows, one lesson at a time, in words a reader can check
// against the figures beside them. analyse() stores them in the outcome;
// the writers only write them. A finding states a claim only where the
// intervals of this run support it: a ratio is "slower" only with its
// whole interval above 1, "faster" only with it below 1, and
// "indistinguishable" only where its interval holds 1 and lies within the
// equivalence margin (kEquivalenceMargin) around it; one that holds 1 and
// reaches beyond is "undecided", with the budget that would decide it. An
// interval of too few rounds (fewer than kClaimRounds) carries no claim at
// all, which the
// sentence then says. A lesson the run could not show says what it lacked.
// Doubts about the run itself (missed targets, drift, moved teams, wrong
// results) are the outcome's warnings, not findings.

// The least coverage an interval needs to carry a claim: five rounds'
// range (94 %) passes; two or three rounds'
// (50 %, 75 %) say too little to call anything slower or faster.
inline constexpr double kClaimConfidence = 0.9;
// The fewest rounds whose range reaches kClaimConfidence (four reach 88 %).
inline constexpr std::size_t kClaimRounds = 5;

// How far off 1 a ratio's whole interval must lie to carry a claim when
// its points missed the precision target. Three back-to-back sweeps of
// every kernel at 1-15 threads on a shared 15-CPU machine, none of whose
// points converged, claimed 3 directions from intervals that cleared 1 by
// less (1.02 to 1.37) that another run's median then put on the other
// side; every one of the 37 directions whose interval cleared 1.5 (or
// 1 / 1.5) held in all three.
inline constexpr double kImpreciseMargin = 1.5;

// What a sought difference is measured as, and so its null value.
enum class difference_form {
  ratio,       // of times: null 1; imprecise points need kImpreciseMargin
  difference,  // of times: null 0; imprecise points carry no claim
};

// How close to 1 a ratio's whole interval must lie for two kernels to be
// called the same, as a share either side: within [1 / 1.1, 1.1]. The
// smallest difference a lesson teaches (round-robin division's, false
// sharing's, a thread start's on a small array) is several times larger,
// and one point's median moved by 16 % between processes on the
// development machine (the median run-to-run spread over three default
// sweeps): a tighter margin would call the same pair the same in one run
// and undecided in the next.
inline constexpr double kEquivalenceMargin = 0.1;

// The kind one interval gives the finding that sought a difference in it:
// not_measured without rounds, too_few_rounds below kClaimConfidence;
// where it holds the null value, indistinguishable if it also lies within
// `margin` of it (for a ratio a share: [1 / (1 + margin), 1 + margin]; for
// a difference ±margin in the figure's unit) and undecided if it reaches
// beyond; shown where it excludes the null from points that reached the
// precision target (`precise_points`) or, for a ratio, where it lies
// kImpreciseMargin times off 1 whatever the points; from imprecise points,
// indistinguishable where it excludes the null but lies within `margin`
// (the same within the margin, on whichever side), and not_stated where it
// excludes the null by more, yet too little to clear. Pure.
finding_kind interval_kind(const median_interval& m, difference_form form,
                           bool precise_points, double margin);

// The --max-time that would decide an undecided interval of a plan that
// had `max_seconds`: its half-width shrinks as 1 / sqrt(rounds), and it
// needs to shrink until it either clears the null or fits in the margin,
// whichever comes first. `margin` as for interval_kind. 0 where the
// interval is decided or has no width.
double deciding_seconds(const median_interval& m, difference_form form,
                        double margin, double max_seconds);

// "the ±10 % margin": the equivalence margin of a ratio in words.
std::string equivalence_text();

// "shown", "indistinguishable", "not stated", "undecided", "too few
// rounds", "not measured".
const char* finding_kind_name(finding_kind kind);

// The name a point goes by in findings and in the benchmark-json rows.
std::string point_name(std::string_view kernel, std::uint32_t threads,
                       std::uint64_t elements);

// Every lesson of the run in finding_kind order; within each kind, in the
// order the kernels teach them (memory bound, false sharing, round-robin
// division, thread start, barrier, combining, production reductions, cache
// levels). Pure: what analyse() stores in the outcome's findings, and what
// a reader of a saved run calls again once its outcome is put back.
std::vector<finding> run_findings(const sweep_outcome& outcome);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_FINDINGS_H_

#ifndef PARSUM_SWEEP_ANALYSIS_LESSON_ROUNDS_H_
#define PARSUM_SWEEP_ANALYSIS_LESSON_ROUNDS_H_

#include <span>

#include "parsum/kernels/kernels.h"
#include "parsum/sweep/measure/run.h"

namespace parsum {

// The rule by which a kernel leaves a cell's rounds before it has reached
// the precision target: every lesson it takes part in is already decided
// there, so its rounds are better spent on kernels whose lessons are not.
//
// A kernel takes part in a lesson that studies it, set against the
// lesson's reference kernel, and in a lesson it is the reference of, set
// against each kernel the lesson studies; pairs whose partner the plan
// lacks are no part of this run. A pair is decided at the cell when the
// interval of the per-round ratio of their times is one the findings would
// call shown from points that missed the target (kImpreciseMargin off 1)
// or indistinguishable (within kEquivalenceMargin of 1); the barrier's,
// a difference of times, too, whose side the findings state where the
// time ratio clears that margin. A kernel studied
// by a lesson without a reference kernel (the memory-bound and cache-level
// lessons state its own figures) never leaves by this rule, nor does one
// in no pair. `kernels` are the plan's, in its order, and outlive the rule.
lessons_rule lessons_decided(std::span<const named_kernel> kernels);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_LESSON_ROUNDS_H_

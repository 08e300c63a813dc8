#ifndef PARSUM_COMPARE_COMPARE_TEXT_H_
#define PARSUM_COMPARE_COMPARE_TEXT_H_

// What the comparison's writers share and no caller needs.

#include <cstdint>
#include <string>
#include <string_view>

#include "parsum/common/text.h"
#include "parsum/compare/comparison.h"

namespace parsum {

// "1.047 [1.031, 1.062]".
std::string ratio_text(const ratio_interval& r);

// The verdict as a reader needs it: "slower", "no change (too few
// rounds)", "faster (on share: machine changed)".
std::string verdict_text(const compared_point& p);

// The comparison's method line: its own, or kCompareMethod.
std::string_view method_text(const sweep_comparison& c);

}  // namespace parsum

#endif  // PARSUM_COMPARE_COMPARE_TEXT_H_

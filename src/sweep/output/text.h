#ifndef PARSUM_SWEEP_OUTPUT_TEXT_H_
#define PARSUM_SWEEP_OUTPUT_TEXT_H_

// What the writers share and no caller needs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/common/text.h"
#include "parsum/sweep/analysis/statistics.h"
#include "parsum/sweep/plan.h"

namespace parsum {

// "92.1 [90.3, 93.8]", with a "*" when the interval falls short of 95 %
// (fewer than six rounds: it is then the range of the rounds). A median
// too small for two significant digits at `digits` decimals gets more.
std::string with_interval(const median_interval& m, double scale, int digits);

const char* pin_name(pin_mode mode);

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_TEXT_H_

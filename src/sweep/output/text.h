#ifndef PARSUM_SWEEP_OUTPUT_TEXT_H_
#define PARSUM_SWEEP_OUTPUT_TEXT_H_

// What the writers share and no caller needs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/common/text.h"
#include "parsum/sweep/analysis/statistics.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/plan.h"

namespace parsum {

// with_interval without the "*", for a table that marks a short interval
// once per row.
std::string interval_text(const median_interval& m, double scale, int digits);

// The decimals with_interval prints `m` with: `digits`, or more for a
// small median.
int interval_digits(const median_interval& m, double scale, int digits);

const char* pin_name(pin_mode mode);

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_TEXT_H_

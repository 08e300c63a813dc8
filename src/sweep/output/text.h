#ifndef PARSUM_SWEEP_OUTPUT_TEXT_H_
#define PARSUM_SWEEP_OUTPUT_TEXT_H_

// What the writers share and no caller needs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/common/text.h"
#include "parsum/sweep/analysis/interval_text.h"
#include "parsum/sweep/analysis/statistics.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/plan.h"

namespace parsum {

const char* pin_name(pin_mode mode);

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_TEXT_H_

#ifndef PARSUM_SWEEP_PROGRESS_H_
#define PARSUM_SWEEP_PROGRESS_H_

#include <cstddef>
#include <string>

#include "parsum/sweep/measure/run.h"

namespace parsum {

// One progress line, never wider than `width` columns.
std::string progress_line(const sweep_position& where, std::size_t width);

// `text` cut to `width` columns, with "..." when cut. Counts UTF-8 code
// points, not bytes, as a terminal does for the text this tool prints.
std::string fit_to_width(const std::string& text, std::size_t width);

}  // namespace parsum

#endif  // PARSUM_SWEEP_PROGRESS_H_

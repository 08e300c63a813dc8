#ifndef PARSUM_SWEEP_MESSAGES_H_
#define PARSUM_SWEEP_MESSAGES_H_

#include <cstddef>
#include <string>
#include <vector>

#include "parsum/sweep/run.h"

namespace parsum {

// Doubts about the results, one line per kind, each naming every point it
// covers: a kernel above the read ceiling by its whole interval, a missed
// precision target, a drift between the first and the second half of the
// rounds, an OpenMP team that had moved.
std::vector<std::string> result_warnings(const sweep_results& results,
                                         const sweep_plan& plan);

// One progress line, never wider than `width` columns.
std::string progress_line(const sweep_position& where, std::size_t width);

// `text` cut to `width` columns, with "..." when cut. Counts UTF-8 code
// points, not bytes, as a terminal does for the text this tool prints.
std::string fit_to_width(const std::string& text, std::size_t width);

}  // namespace parsum

#endif  // PARSUM_SWEEP_MESSAGES_H_

#ifndef PARSUM_SWEEP_OUTPUT_PLOT_H_
#define PARSUM_SWEEP_OUTPUT_PLOT_H_

#include <string>
#include <string_view>

#include "parsum/common/plot_files.h"
#include "parsum/sweep/analysis/outcome.h"

namespace parsum {

// Writes the data and the gnuplot script: speedup and GB/s against threads
// with one size, GB/s against size with several. The script takes the
// data path, the image path and the title as its arguments (gnuplot -c
// SCRIPT DATA IMAGE TITLE), so file names and machine strings reach
// gnuplot as string values, never as script text, and it picks the
// terminal from the image's extension. Returns false with one line in
// `error` when a file cannot be written.
[[nodiscard]] bool write_plot_inputs(const plot_files& files, const sweep_outcome& outcome,
                       std::string& error);

// "lc rgb '#...' pt N dt D" for a kernel: the same colour, marker and dash
// in every plot, whatever else the plot shows.
std::string curve_style(std::string_view kernel);

// The title line the plot gets: CPU, elements, rounds, pin mode.
std::string plot_title(const sweep_outcome& outcome);

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_PLOT_H_

#ifndef PARSUM_SWEEP_OUTPUT_PLOT_PARTS_H_
#define PARSUM_SWEEP_OUTPUT_PLOT_PARTS_H_

// What the plot sources (plot.cc, plot_sizes.cc, plot_threads.cc) share.

#include <string>
#include <string_view>

#include "parsum/common/plot_files.h"
#include "parsum/sweep/output/plot.h"

namespace parsum {

// The plot of a sweep over several sizes: GB/s against size.
bool write_size_plot(const plot_files& files, const sweep_outcome& outcome,
                     std::string& error);

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_PLOT_PARTS_H_

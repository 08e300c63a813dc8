#ifndef PARSUM_SWEEP_OUTPUT_PLOT_PARTS_H_
#define PARSUM_SWEEP_OUTPUT_PLOT_PARTS_H_

// What the plot sources (plot.cc, plot_sizes.cc, plot_threads.cc) share.

#include <string>
#include <string_view>

#include "parsum/common/plot_files.h"
#include "parsum/sweep/output/plot.h"

namespace parsum {

// A picture of panels in a grid and one legend for all of them, in a
// panel of its own: gnuplot fits a panel's legend into that panel's width,
// so a legend of ten kernels under one of two panels was cut to a column.
// The legend takes the grid's last cell, or a strip below the grid.
struct plot_grid {
  int width = 1200, height = 800;  // pixels
  int rows = 1, columns = 2;
  bool legend_in_last_cell = false;
  std::size_t legend_entries = 12;  // sizes the strip below the grid
};

// The terminal, the output and the multiplot layout, with fixed margins
// that leave the legend its room.
std::string grid_commands(const plot_grid& grid);

// Ends the panels and sets up the legend's panel: after these commands
// the caller writes "plot -1 notitle" and a legend entry per curve
// (NaN draws nothing and keeps the entry), then "unset multiplot".
std::string legend_panel_commands(const plot_grid& grid);

// ", NaN with linespoints STYLE title 'KERNEL'": a kernel's legend entry.
std::string kernel_legend_entry(std::string_view kernel);

// The plot of a sweep over several sizes: GB/s against size.
[[nodiscard]] bool write_size_plot(const plot_files& files, const sweep_outcome& outcome,
                     std::string& error);

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_PLOT_PARTS_H_

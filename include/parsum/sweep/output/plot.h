#ifndef PARSUM_SWEEP_OUTPUT_PLOT_H_
#define PARSUM_SWEEP_OUTPUT_PLOT_H_

#include <string>

#include "parsum/sweep/analysis/outcome.h"

namespace parsum {

struct plot_files {
  std::string image, data, script;
};

// The gnuplot terminal for an image name's extension (.png, .svg, .pdf, in
// any case), or an empty string for any other.
std::string plot_terminal_for(const std::string& image);

// FILE.png -> FILE.png.dat and FILE.png.gp beside it, named after the
// whole image name so that out.png and out.svg keep their own; all
// absolute: gnuplot reads a file name starting with '<' as a command to
// run, and an absolute path always starts with '/'.
plot_files plot_files_for(const std::string& image);

// Writes the data and the gnuplot script: speedup and GB/s against threads
// with one size, GB/s against size with several. The script takes the
// data path, the image path and the title as its arguments (gnuplot -c
// SCRIPT DATA IMAGE TITLE), so file names and machine strings reach
// gnuplot as string values, never as script text, and it picks the
// terminal from the image's extension. Returns false with one line in
// `error` when a file cannot be written.
bool write_plot_inputs(const plot_files& files, const sweep_outcome& outcome,
                       std::string& error);

// The title line the plot gets: CPU, elements, rounds, pin mode.
std::string plot_title(const sweep_outcome& outcome);

// Runs gnuplot on them, without a shell. gnuplot_missing (not on PATH) is
// not an error: the inputs stay beside the image to render later. On
// failed, `error` holds one line.
enum class render_status { drawn, gnuplot_missing, failed };
render_status render_plot(const plot_files& files, const std::string& title,
                          std::string& error);

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_PLOT_H_

#ifndef PARSUM_PLOT_PLOT_COMMAND_H_
#define PARSUM_PLOT_PLOT_COMMAND_H_

#include <ostream>
#include <string>
#include <vector>

#include "parsum/sweep_file/saved_sweep.h"

namespace parsum {

// Where the pictures of a saved sweep go: the sweep's own plot at `image`
// (the one `--plot` would have drawn), and, when it counted, the counters
// picture at `counters_image`.
struct saved_plot_paths {
  std::string image;
  std::string counters_image;
};

// FILE.png -> FILE-counters.png beside it.
std::string counters_image_for(const std::string& image);

// Draws every plot of `saved` at `paths`. Each line of `notes` says what
// was not drawn and why (gnuplot missing, no counter figures), without a
// prefix. Returns false with one line in `error` when a file cannot be
// written or gnuplot fails.
[[nodiscard]] bool draw_saved_plots(const saved_sweep& saved, const saved_plot_paths& paths,
                      std::vector<std::string>& notes, std::string& error);

// `parsum-sweep plot SWEEP.json --plot FILE [--counters-plot FILE]`:
// argv[0] is "plot". Exit status: 0 drawn (or left for gnuplot, with a
// note); 1 a file could not be written or drawn; 2 a usage error or a
// file that cannot be read (one line on err).
int plot_program(int argc, char* argv[], std::ostream& out, std::ostream& err);

}  // namespace parsum

#endif  // PARSUM_PLOT_PLOT_COMMAND_H_

#ifndef PARSUM_SWEEP_OUTPUT_HTML_H_
#define PARSUM_SWEEP_OUTPUT_HTML_H_

#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep/output/plot.h"

namespace parsum {

// The page of a run: one self-contained HTML file that needs no network and
// no script to read. Inline CSS; the sweep's own plot (the thread plot, or
// the size plot with several sizes) drawn by the same gnuplot script as
// --plot, as inline SVG; the machine and settings, the findings with every
// figure behind them, the tables with their units, and where to read how.
// Readable at laptop width and printable.
struct html_page_status {
  bool plots_drawn = false;
  // Without plots: one line saying why (gnuplot not on PATH, or it failed),
  // which the page says too.
  std::string note;
};

// A plot beyond the sweep's own (the counters plot of a saved run): its
// inputs written as write_plot_inputs writes them, rendered as SVG.
struct page_plot {
  std::string caption;
  std::function<bool(const plot_files& files, std::string& error)> write_inputs;
  std::string title;
};

// Draws the plots in a private temporary directory, removed before return.
html_page_status write_html_page(std::ostream& out, const sweep_outcome& outcome,
                                 std::span<const page_plot> extra = {});

// Writes the page to `path` (missing directories are not created here).
// Returns false with one line in `error` when it cannot be written; `note`
// is the page's status note, empty when the plots were drawn.
[[nodiscard]] bool write_html_file(const std::string& path, const sweep_outcome& outcome,
                     std::string& note, std::string& error,
                     std::span<const page_plot> extra = {});

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_HTML_H_

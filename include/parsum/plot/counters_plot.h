#ifndef PARSUM_PLOT_COUNTERS_PLOT_H_
#define PARSUM_PLOT_COUNTERS_PLOT_H_

#include <string>

#include "parsum/sweep/output/plot.h"
#include "parsum/sweep_file/saved_sweep.h"

namespace parsum {

// Whether `saved` holds counter figures to draw: it counted, and some
// point has a transfers, L1D or IPC figure.
bool has_counter_figures(const saved_sweep& saved);

// The counters picture of a saved sweep, at its largest size: transfers
// from other cores and L1D misses per 64-byte line against threads for the
// OpenMP kernels whose work division and slots differ (sum_par, sum_par_rr,
// sum_par_rr_no_cache), and IPC per kernel against threads, where a
// disturbed figure (the counted rounds ran slower than kDisturbedOverhead
// allows) is an open marker off the kernel's line. The title names the
// machine the file came from. Writes the data and the script as
// write_plot_inputs does (render with render_plot); false with one line in
// `error` when a file cannot be written.
[[nodiscard]] bool write_counters_plot_inputs(const plot_files& files,
                                const saved_sweep& saved, std::string& error);

// The title the counters picture gets.
std::string counters_plot_title(const saved_sweep& saved);

}  // namespace parsum

#endif  // PARSUM_PLOT_COUNTERS_PLOT_H_

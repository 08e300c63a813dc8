#ifndef PARSUM_SWEEP_OUTPUT_H_
#define PARSUM_SWEEP_OUTPUT_H_

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/report/measurement.h"
#include "parsum/machine/context.h"
#include "parsum/sweep/cost_summary.h"
#include "parsum/sweep/sizes.h"
#include "parsum/sweep/run.h"

namespace parsum {

// What every output says about its figures.
inline constexpr std::string_view kStatistic =
    "median over paired rounds, with a 95 % distribution-free confidence "
    "interval (binomial order statistics)";

// How the cost model is fitted, for the outputs that report it.
inline constexpr std::string_view kCostModel =
    "t(n) = t0 + bytes(n) / B per kernel and thread count; t0 is the "
    "intercept of a least-squares line (relative weights) over the in-cache "
    "sizes, B the slope through t0 over the memory sizes; the residual is "
    "the RMS relative error over all sizes";

// "4 KiB", "1 GiB", "1000 B": a byte count in binary units.
std::string byte_text(std::uint64_t bytes);

// "0x" and lower-case hex digits, as parsum prints its results.
std::string format_hex(std::uint32_t value);

// `text` as a JSON string literal: quotes, backslashes and every control
// character escaped, so any byte sequence from the machine (a CPU model,
// an environment variable) yields valid JSON.
std::string json_string(std::string_view text);

// Everything a report is made of: the results, and what they were measured
// on and with.
struct sweep_report {
  const sweep_results& results;
  const machine_context& context;
  const sweep_plan& plan;
  // With several sizes: the cost model of each kernel and count, and the
  // caches that set the regimes (the L3 the CPUs of each count share).
  const std::vector<cost_summary>& costs;
  const cache_sizes& caches;
  const std::map<std::uint32_t, std::uint64_t>& llc_by_threads;
};

// stdout in the three formats. All figures are medians over the counted
// rounds; ratios and speedups are taken per round and carry their interval.
void write_table(std::ostream& out, const sweep_report& report);
void write_csv(std::ostream& out, const sweep_report& report);
void write_json(std::ostream& out, const sweep_report& report);

// The points of one kernel at one size as measurement records: time is
// the median.
std::vector<measurement> measurements_of(const sweep_results& results,
                                         std::string_view kernel,
                                         std::uint64_t elements);

// Writes DIR/<kernel>.csv for every kernel with to_csv (with several
// sizes, DIR/<kernel>_<elements>.csv per size) and, with several sizes,
// DIR/cost_model.csv. Returns an empty string, or what went wrong.
std::string write_csv_files(const std::string& dir,
                            const sweep_report& report);

// The cost model as CSV: a header and a row per kernel and count.
void write_cost_csv(std::ostream& out, const std::vector<cost_summary>& costs);

struct plot_files {
  std::string image, data, script;
  std::string terminal;  // gnuplot's, from the image's extension
};

// The gnuplot terminal for an image name's extension (.png, .svg, .pdf),
// or an empty string for any other.
std::string plot_terminal_for(const std::string& image);

// FILE.png -> FILE.dat and FILE.gp beside it, all absolute: gnuplot reads a
// file name starting with '<' as a command to run, and an absolute path
// always starts with '/'.
plot_files plot_files_for(const std::string& image);

// Writes the data and the gnuplot script. The script takes the data path,
// the image path and the title as its arguments (gnuplot -c SCRIPT DATA
// IMAGE TITLE), so file names and machine strings reach gnuplot as string
// values, never as script text. Returns an empty string, or what went wrong.
std::string write_plot_inputs(const plot_files& files,
                              const sweep_report& report);

// The title line the plot gets: CPU, elements, rounds, pin mode.
std::string plot_title(const sweep_report& report);

// Runs gnuplot on them, without a shell. Returns an empty string, or what
// went wrong; `missing` is set when gnuplot is not on PATH.
std::string render_plot(const plot_files& files, const std::string& title,
                        bool& missing);

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_H_

#ifndef PARSUM_SWEEP_OUTPUT_H_
#define PARSUM_SWEEP_OUTPUT_H_

#include <ostream>
#include <string>
#include <vector>

#include "parsum/report/measurement.h"
#include "parsum/sweep/run.h"

namespace parsum {

// "0x" and lower-case hex digits, as parsum prints its results.
std::string format_hex(std::uint32_t value);

// stdout in the three formats. Every row carries the kernel, the thread
// count, min/median/max seconds, GB/s (10^9 bytes per second, from the
// fastest run), speedup (from the medians) and percent of the ceiling.
void write_table(std::ostream& out, const sweep_results& results);
void write_csv(std::ostream& out, const sweep_results& results);
void write_json(std::ostream& out, const sweep_results& results);

// The points of one kernel as measurement records: time is the median.
std::vector<measurement> measurements_of(const sweep_results& results,
                                         std::string_view kernel);

// Writes DIR/<kernel>.csv for every kernel with to_csv. Returns an empty
// string, or what went wrong.
std::string write_csv_files(const std::string& dir,
                            const sweep_results& results);

struct plot_files {
  std::string png, data, script;
};

// FILE.png -> FILE.dat and FILE.gp beside it, all absolute: gnuplot reads a
// file name starting with '<' as a command to run, and an absolute path
// always starts with '/'.
plot_files plot_files_for(const std::string& png);

// Writes the data and the gnuplot script. The script takes the data and PNG
// paths as its arguments (gnuplot -c SCRIPT DATA PNG), so the user's file
// names reach gnuplot as string values, never as script text. Returns an
// empty string, or what went wrong.
std::string write_plot_inputs(const plot_files& files,
                              const sweep_results& results);

// Runs gnuplot on them, without a shell. Returns an empty string, or what
// went wrong; `missing` is set when gnuplot is not on PATH.
std::string render_plot(const plot_files& files, bool& missing);

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_H_

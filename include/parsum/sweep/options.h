#ifndef PARSUM_SWEEP_OPTIONS_H_
#define PARSUM_SWEEP_OPTIONS_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/sweep/placement.h"

namespace parsum {

enum class output_format { table, csv, json };

struct sweep_options {
  std::vector<named_kernel> kernels;   // default: all seven
  std::vector<std::uint32_t> threads;  // ascending, no repeats
  std::uint32_t repetitions = 5;  // counted rounds, at least
  std::uint32_t warmup = 1;
  double precision_percent = 2.0;  // target interval half-width; 0: fixed
  double max_seconds = 10.0;       // time budget per thread count
  pin_mode pin = pin_mode::cores;
  std::uint64_t elements = 0;  // default: the benchmark's 2^28
  std::string csv_dir;         // empty: no CSV files
  std::string plot_file;       // empty: no plot
  output_format format = output_format::table;
};

struct parsed_args {
  enum class action { run, help, version, usage_error };
  action what = action::run;
  sweep_options options;
  std::string error;  // one line, for usage_error
};

// Parses parsum-sweep's arguments; --kernels picks from `known`. Thread
// counts must lie in 1 .. max_threads: a count the budget would silently
// ignore is an error.
parsed_args parse_sweep_args(int argc, char* const argv[],
                             std::uint32_t max_threads,
                             std::span<const named_kernel> known);

// 1, 2, 4, ... below max_threads, then max_threads itself.
std::vector<std::uint32_t> default_thread_counts(std::uint32_t max_threads);

// The help text; it lists the names in `known`.
std::string sweep_usage(std::span<const named_kernel> known);

}  // namespace parsum

#endif  // PARSUM_SWEEP_OPTIONS_H_

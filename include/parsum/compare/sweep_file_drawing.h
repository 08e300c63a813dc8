#ifndef PARSUM_COMPARE_SWEEP_FILE_DRAWING_H_
#define PARSUM_COMPARE_SWEEP_FILE_DRAWING_H_

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsum/compare/sweep_file.h"

namespace parsum {

// What drawing a saved sweep's plots again needs of its JSON beyond what
// compare reads (sweep_file.h): the plan the sweep ran, the start
// references and CPUs of each cell, the caches, and the counter figures of
// each point. Read by the same reader, under the same limits and with the
// same refusals: a field that is present and wrong refuses the file; a
// field this reader does not need may be missing, and so may every
// counter field of a sweep run without --counters.

inline constexpr double kAbsentFigure = std::numeric_limits<double>::quiet_NaN();

// One point's counter figures, NaN where the file has null or nothing.
struct sweep_file_counters {
  double instructions_per_element = kAbsentFigure;
  double ipc = kAbsentFigure;
  double cycles_per_element = kAbsentFigure;
  double l1d_misses_per_line = kAbsentFigure;
  double transfers_per_line = kAbsentFigure;
  double overhead = kAbsentFigure;  // counting_overhead's median
  // counters_disturbed as written; -1 in files older than the field.
  int disturbed = -1;
  int includes_spinning = -1;  // counts_include_spinning, -1 if absent
};

struct sweep_file_drawing {
  std::string cpu;   // context.cpu
  std::string date;  // context.date, as written
  std::uint32_t logical_cpus = 0;
  std::string pin;                    // settings.pin
  std::vector<std::string> kernels;   // settings.kernels, in run order
  std::vector<std::uint32_t> threads;  // settings.threads
  std::vector<std::uint64_t> sizes;    // settings.sizes, elements
  // cost_model.caches; 0 where the file has none.
  std::uint64_t l1d_bytes = 0, l2_bytes = 0, l3_bytes = 0;
  // cost_model.caches.llc_total_bytes: the L3 each thread count filled.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> llc_total_bytes;
  // Parallel to sweep_file::counts; empty series where not measured.
  struct count_extra {
    std::vector<double> thread_start, caller_start, barrier_start;
    std::vector<int> cpus;
  };
  std::vector<count_extra> counts;
  // The counters block: whether the sweep counted, and with what.
  bool counted = false;
  std::string pmu, scope;
  // Parallel to sweep_file::points.
  std::vector<sweep_file_counters> points;
};

// parse_sweep_file, and the drawing's part of the same document.
bool parse_saved_sweep(std::string_view text, sweep_file& file,
                       sweep_file_drawing& drawing, std::string& error,
                       const sweep_file_limits& limits = {});

// read_sweep_file's checks of the path, then parse_saved_sweep.
bool read_saved_sweep(const std::string& path, sweep_file& file,
                      sweep_file_drawing& drawing, std::string& error,
                      const sweep_file_limits& limits = {});

}  // namespace parsum

#endif  // PARSUM_COMPARE_SWEEP_FILE_DRAWING_H_

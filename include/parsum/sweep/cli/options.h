#ifndef PARSUM_SWEEP_CLI_OPTIONS_H_
#define PARSUM_SWEEP_CLI_OPTIONS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/common/option_table.h"
#include "parsum/kernels/kernels.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/plan.h"

namespace parsum {

// What the command line asks for: a plan, and where its results go.
struct sweep_options {
  sweep_plan plan;
  std::string csv_dir;    // empty: no CSV files
  std::string plot_file;  // empty: no plot
  std::string report_file;  // empty: no page
  std::string json_file;    // empty: no JSON file
  const output_format* format = &output_formats()[0];  // table
};

struct parsed_args {
  enum class action { run, help, explain, version, usage_error };
  action what = action::run;
  sweep_options options;
  std::string error;  // one line, for usage_error
};

// Parses parsum-sweep's arguments; --kernels picks from `known` (a kernel
// without fn is known but absent, and asking for it is an error that says
// why). Every option given twice takes its last value. Thread
// counts must lie in 1 .. max_threads (the hardware concurrency): a count the
// budget would silently ignore is an error. A count above mask_cpus, the
// number of CPUs in the process's affinity mask, is accepted (see
// oversubscription_warning); the default list stops at mask_cpus. A
// mask_cpus of 0 (mask unknown) or above max_threads counts as max_threads.
// Without --elements the plan's sizes are `default_elements` (ascending,
// default_sizes of the machine's caches).
parsed_args parse_sweep_args(int argc, char* const argv[],
                             std::uint32_t max_threads, std::uint32_t mask_cpus,
                             std::span<const named_kernel> known,
                             std::span<const std::uint64_t> default_elements);

// 1, 2, 4, ... below cpus, then cpus itself.
std::vector<std::uint32_t> default_thread_counts(std::uint32_t cpus);

// One line, without a "warning: " prefix, naming the counts of `threads`
// (ascending) above mask_cpus, e.g. "--threads 8, 15 exceed the 2 CPUs of
// this process's affinity mask: ..."; runs of three or more consecutive
// counts are written as ranges. Empty when no count exceeds the mask.
std::string oversubscription_warning(std::span<const std::uint32_t> threads,
                                     std::uint32_t mask_cpus, pin_mode pin);

// parsum-sweep's option rows without their handlers (apply is empty):
// the names, letters and values the sweep reads, so that a command handing
// sweep options on (ab) reads them as the sweep would.
std::vector<command_option> sweep_option_shapes(
    std::span<const named_kernel> known);

// The help text; it lists the names in `known`.
std::string sweep_usage(std::span<const named_kernel> known);

}  // namespace parsum

#endif  // PARSUM_SWEEP_CLI_OPTIONS_H_

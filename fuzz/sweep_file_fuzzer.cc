// libFuzzer target: the sweep JSON reader and everything downstream of it.
// The input is one document, or two separated by a NUL byte (OLD, NEW);
// whatever both readers accept is compared and written in every format, so
// that a file the reader lets through cannot crash the comparison either.
// The first document is also read as a saved sweep to draw (`parsum-sweep
// plot`): its drawing fields, the analysis again from its rounds, and the
// plots' titles.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "parsum/compare/compare_output.h"
#include "parsum/compare/comparison.h"
#include "parsum/kernels/production.h"
#include "parsum/plot/counters_plot.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/sweep_file/saved_sweep.h"
#include "parsum/sweep_file/sweep_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view first = input.substr(0, split);
  const std::string_view second =
      split == std::string_view::npos ? first : input.substr(split + 1);
  // The limits scaled down with the inputs, so the fuzzer reaches them.
  parsum::sweep_file_limits limits;
  limits.max_string = 4096;
  {
    parsum::saved_sweep saved;
    std::string why;
    if (parsum::saved_sweep_from_text(first, "fuzz.json", limits, saved,
                                      why)) {
      (void)parsum::plot_title(saved.outcome);
      (void)parsum::counters_plot_title(saved);
      (void)parsum::has_counter_figures(saved);
    } else if (why.empty()) {
      std::abort();  // a refusal always says why
    }
  }
  parsum::sweep_file before, after;
  std::string error;
  const parsum::sweep_file_reading reading{.limits = limits};
  if (!parsum::parse_sweep_file(first, reading, before, error) ||
      !parsum::parse_sweep_file(second, reading, after, error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  parsum::sweep_comparison c =
      parsum::compare_sweeps(before, after, parsum::kernel_catalogue());
  c.before_file = "old.json";
  c.after_file = "new.json";
  for (const parsum::compare_format& format : parsum::compare_formats()) {
    std::ostringstream out;
    format.write(out, c);
  }
  (void)parsum::machine_notes(c);
  (void)parsum::forest_plot_title(c);
  return 0;
}

#include "parsum/compare/compare_program.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "compare/compare_text.h"
#include "parsum/common/diagnostics.h"
#include "parsum/sweep_file/sweep_file.h"

namespace parsum {
namespace {

constexpr const char* kProgram = "parsum-sweep compare: ";

// Each file is one process, and the machine changes between processes
// more than rounds within one show: a pair judged on time carries that
// change in full.
std::string single_process_note(const sweep_comparison& c) {
  const auto on_time = std::count_if(
      c.points.begin(), c.points.end(),
      [](const compared_point& p) { return !p.judged_on_share; });
  if (on_time == 0) return "";
  const auto withheld = std::count_if(
      c.points.begin(), c.points.end(),
      [](const compared_point& p) { return p.time_only_across_processes; });
  std::string note =
      "each file is a single process, so the " + std::to_string(on_time) +
      (on_time == 1 ? " pair" : " pairs") +
      " judged on time carry the machine's change between two processes; "
      "to compare two builds on this machine, parsum-sweep ab runs them "
      "in lock-step";
  if (withheld > 0) {
    note += "; " + std::to_string(withheld) +
            (withheld == 1 ? " pair whose" : " pairs whose") +
            " machine changed had no basis but that time and got no verdict";
  }
  return note;
}

int draw(const plot_files& plot, const sweep_comparison& c, std::ostream& err) {
  std::string error;
  if (!write_forest_plot_inputs(plot, c, error)) {
    err << kProgram << "--plot: " << error << "\n";
    return 1;
  }
  std::string note;
  if (!render_plot(plot, forest_plot_title(c), note, error)) {
    err << kProgram << "--plot: " << error << "\n";
    return 1;
  }
  write_note(err, note);
  return 0;
}

// Reads both files; false (exit status 2) with the error on `err` when
// either cannot be read or their fields do not mean the same.
bool read_both(const compare_options& options, sweep_file& before,
               sweep_file& after, std::ostream& err) {
  const std::string* names[2] = {&options.before_file, &options.after_file};
  sweep_file* files[2] = {&before, &after};
  for (int i = 0; i < 2; ++i) {
    if (std::string error; !read_sweep_file(*names[i], *files[i], error)) {
      err << kProgram << printable(*names[i], 200) << ": " << error << "\n";
      return false;
    }
  }
  if (std::error_code ec; std::filesystem::equivalent(options.before_file,
                                                      options.after_file, ec)) {
    write_note(err, printable(options.before_file, 200) +
                        " is compared with itself: every pair should read no "
                        "change");
  }
  // Unreachable while the reader takes a single version; kept so that a
  // reader of two versions cannot set fields of different meaning side by
  // side.
  if (before.schema_version != after.schema_version) {
    err << kProgram << printable(options.before_file, 200)
        << " has schema version " << before.schema_version << " and "
        << printable(options.after_file, 200) << " version "
        << after.schema_version << ": their fields do not mean the same\n";
    return false;
  }
  return true;
}

// Writes the comparison in its format, then the plot; 0, or 1 when
// anything could not be written or the regression gate closed.
int report(const compare_options& options, const sweep_comparison& comparison,
           const plot_files& plot, std::ostream& out, std::ostream& err) {
  if (options.format->name == "csv") {
    for (const std::string& line : machine_notes(comparison)) {
      write_note(err, line);
    }
  }
  options.format->write(out, comparison);
  out.flush();
  int status = 0;
  if (!out) {
    err << kProgram << "cannot write the comparison to standard output\n";
    status = 1;
  }
  if (!options.plot_file.empty() && draw(plot, comparison, err) != 0) {
    status = 1;
  }
  if (options.fail_on_regression && comparison.any_slower()) {
    // A CI log that drops stdout still says why the gate closed.
    err << kProgram << comparison.count(verdict::slower)
        << (comparison.count(verdict::slower) == 1 ? " pair is" : " pairs are")
        << " slower beyond the " << options.settings.threshold_percent
        << " % threshold (--fail-on-regression)\n";
    status = 1;
  }
  return status;
}

}  // namespace

int compare_program(int argc, char* argv[], std::span<const named_kernel> known,
                    std::ostream& out, std::ostream& err) {
  const parsed_compare_args parsed = parse_compare_args(argc, argv);
  switch (parsed.what) {
    case parsed_compare_args::action::help:
      out << compare_usage();
      out.flush();
      return out ? 0 : 1;
    case parsed_compare_args::action::usage_error:
      err << kProgram << printable(parsed.error, 1000)
          << " (see parsum-sweep compare --help)\n";
      return 2;
    case parsed_compare_args::action::run:
      break;
  }
  const compare_options& options = parsed.options;
  sweep_file before, after;
  if (!read_both(options, before, after, err)) return 2;
  plot_files plot;
  if (!options.plot_file.empty()) {
    plot = plot_files_for(options.plot_file);
    if (std::string error; !prepare_plot_files(plot, error)) {
      err << kProgram << "--plot: " << error << "\n";
      return 2;  // refused before anything is written, as the sweep does
    }
  }
  sweep_comparison comparison =
      compare_sweeps(before, after, known, options.settings);
  comparison.before_file = options.before_file;
  comparison.after_file = options.after_file;
  write_note(err, single_process_note(comparison));
  return report(options, comparison, plot, out, err);
}

}  // namespace parsum

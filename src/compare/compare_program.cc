#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "compare/compare_text.h"
#include "parsum/compare/compare_program.h"
#include "parsum/compare/sweep_file.h"

namespace parsum {
namespace {

constexpr const char* kProgram = "parsum-sweep compare: ";

// Checked before anything is compared, so that an unusable plot path
// fails at once and nothing reaches stdout.
bool plot_path_usable(const plot_files& plot, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(plot.image, ec)) {
    error = plot.image + " is a directory";
    return false;
  }
  for (const std::string& side : {plot.data, plot.script}) {
    const bool existed = std::filesystem::exists(side, ec);
    if (!std::ofstream(side, std::ios::app)) {
      error = "cannot write " + side;
      return false;
    }
    if (!existed) std::filesystem::remove(side, ec);
  }
  return true;
}

int draw(const plot_files& plot, const sweep_comparison& c, std::ostream& err) {
  std::string error;
  if (!write_forest_plot_inputs(plot, c, error)) {
    err << kProgram << "--plot: " << error << "\n";
    return 1;
  }
  const render_status drawn = render_plot(plot, forest_plot_title(c), error);
  if (drawn == render_status::gnuplot_missing) {
    err << "note: gnuplot is not on PATH, so " << plot.image
        << " was not drawn; its data and script are beside it, in "
        << plot.data << " and " << plot.script
        << " (install gnuplot-nox, then run gnuplot -c SCRIPT DATA IMAGE "
           "TITLE)\n";
    return 0;
  }
  if (drawn == render_status::failed) {
    err << kProgram << "--plot: " << error << "\n";
    return 1;
  }
  return 0;
}

// Each file is one process, and the machine changes between processes
// more than rounds within one show: a pair judged on time carries that
// change in full.
std::string single_process_note(const sweep_comparison& c) {
  const auto on_time = std::count_if(
      c.points.begin(), c.points.end(),
      [](const compared_point& p) { return !p.judged_on_share; });
  if (on_time == 0) return "";
  return "each file is a single process, so the " + std::to_string(on_time) +
         (on_time == 1 ? " pair" : " pairs") +
         " judged on time carry the machine's change between two processes; "
         "to compare two builds on this machine, parsum-sweep ab runs them "
         "in alternating processes";
}

}  // namespace

int compare_program(int argc, char* argv[], std::ostream& out,
                    std::ostream& err) {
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
  sweep_file files[2];
  const std::string* names[2] = {&options.before_file, &options.after_file};
  for (int i = 0; i < 2; ++i) {
    if (std::string error; !read_sweep_file(*names[i], files[i], error)) {
      err << kProgram << printable(*names[i], 200) << ": " << error << "\n";
      return 2;
    }
  }
  const sweep_file& before = files[0];
  const sweep_file& after = files[1];
  if (std::error_code ec; std::filesystem::equivalent(options.before_file,
                                                      options.after_file, ec)) {
    err << "note: " << printable(options.before_file, 200)
        << " is compared with itself: every pair should read no change\n";
  }
  // Unreachable while the reader takes a single version; kept so that a
  // reader of two versions cannot set fields of different meaning side by
  // side.
  if (before.schema_version != after.schema_version) {
    err << kProgram << printable(options.before_file, 200)
        << " has schema version " << before.schema_version << " and "
        << printable(options.after_file, 200) << " version "
        << after.schema_version << ": their fields do not mean the same\n";
    return 2;
  }
  plot_files plot;
  if (!options.plot_file.empty()) {
    plot = plot_files_for(options.plot_file);
    if (std::string error; !plot_path_usable(plot, error)) {
      err << kProgram << "--plot: " << error << "\n";
      return 1;
    }
  }

  sweep_comparison comparison = compare_sweeps(before, after, options.settings);
  comparison.before_file = options.before_file;
  comparison.after_file = options.after_file;
  if (const std::string note = single_process_note(comparison); !note.empty()) {
    err << "note: " << note << "\n";
  }
  if (options.format->name == "csv") {
    for (const std::string& line : machine_notes(comparison)) {
      err << "note: " << line << "\n";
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

}  // namespace parsum

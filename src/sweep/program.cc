#include "parsum/sweep/program.h"

#include <unistd.h>

#include <filesystem>
#include <iomanip>
#include <new>
#include <system_error>

#include "parsum/sweep/context.h"
#include "parsum/sweep/run.h"
#include "parsum/sweep/options.h"
#include "parsum/sweep/output.h"
#include "parsum/work/data_set.h"
#include "parsum/work/thread_budget.h"

#ifndef PARSUM_VERSION
#define PARSUM_VERSION "unknown"
#endif

namespace parsum {
namespace {

constexpr const char* kProgram = "parsum-sweep: ";

// Creates the directory if needed; returns what is wrong with it, if
// anything, so that an unusable path fails before minutes of measuring.
std::string prepare_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create " + dir.string() + ": " + ec.message();
  if (!std::filesystem::is_directory(dir, ec)) {
    return dir.string() + " is not a directory";
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    return "cannot write in " + dir.string();
  }
  return "";
}

}  // namespace

int sweep_program(int argc, char* argv[], std::span<const named_kernel> known,
                  std::ostream& out, std::ostream& err, bool progress_to_err) {
  const parsed_args parsed =
      parse_sweep_args(argc, argv, get_max_threads(), known);
  switch (parsed.what) {
    case parsed_args::action::help:
      out << sweep_usage();
      out.flush();
      return out ? 0 : 1;
    case parsed_args::action::version:
      out << "parsum-sweep " << PARSUM_VERSION << "\n";
      out.flush();
      return out ? 0 : 1;
    case parsed_args::action::usage_error:
      err << kProgram << parsed.error << " (see --help)\n";
      return 2;
    case parsed_args::action::run:
      break;
  }
  const sweep_options& options = parsed.options;

  // Checked before anything runs: an array the machine cannot hold would
  // otherwise end in the OOM killer halfway through zeroing it.
  const std::uint64_t available = available_memory_bytes();
  if (options.elements > (std::uint64_t{1} << 62) ||
      (available > 0 && options.elements * 4 > available / 10 * 9)) {
    err << kProgram << "--elements " << options.elements << " needs "
        << static_cast<double>(options.elements) * 4 / 1e9
        << " GB, more than the " << static_cast<double>(available) / 1e9
        << " GB of memory available\n";
    return 1;
  }
  if (!options.csv_dir.empty()) {
    if (const std::string problem = prepare_directory(options.csv_dir);
        !problem.empty()) {
      err << kProgram << "--csv: " << problem << "\n";
      return 1;
    }
  }
  plot_files plot;
  if (!options.plot_file.empty()) {
    plot = plot_files_for(options.plot_file);
    const std::filesystem::path parent =
        std::filesystem::path(plot.png).parent_path();
    if (const std::string problem = prepare_directory(parent);
        !problem.empty()) {
      err << kProgram << "--plot: " << problem << "\n";
      return 1;
    }
  }

  err << machine_context();
  for (const std::string& warning : setting_warnings()) {
    err << "warning: " << warning << "\n";
  }

  data_set data;
  try {
    data = make_data_set(options.elements);
  } catch (const std::bad_alloc&) {
    err << kProgram << "cannot allocate " << options.elements * 4
        << " bytes for the array\n";
    return 1;
  }
  fill_with_indices(data.get(), options.elements);
  const std::uint32_t expected = expected_index_sum(options.elements);

  sweep_plan plan{options.kernels, options.threads, options.repetitions,
                  options.warmup};
  sweep_progress progress;
  if (progress_to_err) {
    progress = [&err](std::string_view kernel, std::uint32_t threads,
                      std::uint32_t run, std::uint32_t runs) {
      err << "\r\033[K" << kernel << ", " << threads << " threads, run " << run
          << "/" << runs << std::flush;
    };
  }
  sweep_results results;
  const std::uint32_t budget_before = get_num_threads();
  try {
    results = run_sweep(plan, data.get(), options.elements, expected, progress);
  } catch (const std::system_error& error) {
    if (progress_to_err) err << "\r\033[K";
    err << kProgram << "cannot start a thread: " << error.code().message()
        << "\n";
    return 1;
  }
  set_num_threads(budget_before);
  if (progress_to_err) err << "\r\033[K" << std::flush;

  switch (options.format) {
    case output_format::table:
      write_table(out, results);
      break;
    case output_format::csv:
      write_csv(out, results);
      break;
    case output_format::json:
      write_json(out, results);
      break;
  }

  for (const sweep_point& p : results.points) {
    if (p.percent_of_ceiling > 110.0) {
      err << "warning: " << p.kernel << " at " << p.threads << " threads read "
          << std::fixed << std::setprecision(0) << p.percent_of_ceiling
          << std::defaultfloat
          << "% of the read reference: the reference itself was slowed "
             "there (threads sharing a core?), so its ceiling is too low\n";
    }
    const double spread = (p.seconds.median - p.seconds.min) / p.seconds.min;
    if (spread > 0.2) {
      err << "warning: " << p.kernel << " at " << p.threads
          << " threads: the median is " << std::fixed << std::setprecision(0)
          << spread * 100 << std::defaultfloat
          << "% above the fastest run; these numbers are noisy\n";
    }
  }

  int status = 0;
  for (const wrong_result& w : results.wrong) {
    err << kProgram << "wrong result: " << w.kernel << " at " << w.threads
        << " threads: expected " << format_hex(w.expected) << ", got "
        << format_hex(w.got) << "\n";
    status = 1;
  }

  if (!options.csv_dir.empty()) {
    if (const std::string problem = write_csv_files(options.csv_dir, results);
        !problem.empty()) {
      err << kProgram << "--csv: " << problem << "\n";
      status = 1;
    }
  }
  if (!options.plot_file.empty()) {
    if (std::string problem = write_plot_inputs(plot, results);
        !problem.empty()) {
      err << kProgram << "--plot: " << problem << "\n";
      status = 1;
    } else {
      bool missing = false;
      problem = render_plot(plot, missing);
      if (missing) {
        err << "note: gnuplot is not on PATH, so " << plot.png
            << " was not drawn; its data and script are in " << plot.data
            << " and " << plot.script << " (install gnuplot-nox, then run "
            << "gnuplot -c SCRIPT DATA PNG)\n";
      } else if (!problem.empty()) {
        err << kProgram << "--plot: " << problem << "\n";
        status = 1;
      }
    }
  }

  out.flush();
  if (!out) {
    err << kProgram << "cannot write the results to standard output\n";
    return 1;
  }
  return status;
}

}  // namespace parsum

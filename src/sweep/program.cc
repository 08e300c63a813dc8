#include "parsum/sweep/program.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <new>
#include <optional>
#include <system_error>

#include "parsum/machine/context.h"
#include "parsum/sweep/cost_summary.h"
#include "parsum/sweep/messages.h"
#include "parsum/sweep/options.h"
#include "parsum/sweep/output.h"
#include "parsum/sweep/placement.h"
#include "parsum/sweep/run.h"
#include "parsum/sweep/sizes.h"
#include "parsum/work/data_set.h"
#include "parsum/work/thread_budget.h"

#ifndef PARSUM_VERSION
#define PARSUM_VERSION "unknown"
#endif

namespace parsum {
namespace {

constexpr const char* kProgram = "parsum-sweep: ";
constexpr std::uint64_t kProbeSize = kDirectFixedCostElements;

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

std::size_t terminal_width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

// Everything one run of the program works with.
class sweep_session {
 public:
  sweep_session(const machine& m, const sweep_options& options, std::ostream& out,
                std::ostream& err, bool progress_to_err)
      : machine_(m),
        options_(options),
        out_(out),
        err_(err),
        progress_to_err_(progress_to_err),
        width_(progress_to_err ? terminal_width() : 80) {}

  // Refuses what would fail only after minutes of measuring: an array the
  // machine cannot hold (it would end in the OOM killer halfway through
  // zeroing it), an unusable output directory.
  bool check_resources() {
    const std::uint64_t available = available_memory_bytes();
    const std::uint64_t largest = options_.sizes.back();
    if (largest > (std::uint64_t{1} << 62) ||
        (available > 0 && largest * 4 > available / 10 * 9)) {
      err_ << kProgram << "--elements " << largest << " needs "
           << std::setprecision(3) << static_cast<double>(largest) * 4 / 1e9
           << " GB, more than the " << static_cast<double>(available) / 1e9
           << " GB of memory available\n";
      return false;
    }
    if (!options_.csv_dir.empty()) {
      if (const std::string problem = prepare_directory(options_.csv_dir);
          !problem.empty()) {
        err_ << kProgram << "--csv: " << problem << "\n";
        return false;
      }
    }
    if (!options_.plot_file.empty()) {
      plot_ = plot_files_for(options_.plot_file);
      const std::filesystem::path parent =
          std::filesystem::path(plot_.image).parent_path();
      if (const std::string problem = prepare_directory(parent);
          !problem.empty()) {
        err_ << kProgram << "--plot: " << problem << "\n";
        return false;
      }
      // Opened now, not after minutes of measuring: the directory can be
      // writable to root by its mode and still refuse files (/proc).
      const bool existed = std::filesystem::exists(plot_.data);
      if (!std::ofstream(plot_.data, std::ios::app)) {
        err_ << kProgram << "--plot: cannot write " << plot_.data << "\n";
        return false;
      }
      if (!existed) std::filesystem::remove(plot_.data);
    }
    return true;
  }

  void describe_machine() {
    err_ << describe(machine_.context);
    for (const std::string& warning : setting_warnings()) {
      err_ << "warning: " << warning << "\n";
    }
  }

  bool make_data() {
    // One array, at the largest size, filled once: the smaller sizes are
    // its prefixes, and element i = i holds in every one of them.
    const std::uint64_t largest = options_.sizes.back();
    status("allocating " + byte_text(largest * 4));
    try {
      data_ = make_data_set(largest);
    } catch (const std::bad_alloc&) {
      clear_status();
      err_ << kProgram << "cannot allocate " << largest * 4
           << " bytes for the array\n";
      return false;
    }
    status("filling " + byte_text(largest * 4));
    fill_with_indices(data_.get(), largest);
    return true;
  }

  bool measure() {
    plan_.kernels = options_.kernels;
    plan_.threads = options_.threads;
    plan_.sizes = options_.sizes;
    // With several sizes the fixed cost is also timed directly, on 1024
    // elements (4 KiB, read in well under a microsecond), to check the
    // fitted one against; not on the empty array, which TBB and others
    // return from before doing any of the work whose cost is sought.
    if (plan_.sizes.size() > 1 &&
        !std::binary_search(plan_.sizes.begin(), plan_.sizes.end(),
                            kProbeSize)) {
      plan_.probe_size = kProbeSize;
      plan_.sizes.insert(std::lower_bound(plan_.sizes.begin(),
                                          plan_.sizes.end(), kProbeSize),
                         kProbeSize);
    }
    plan_.min_sample_seconds = options_.min_sample_seconds;
    plan_.repetitions = options_.repetitions;
    plan_.warmup = options_.warmup;
    plan_.precision_percent = options_.precision_percent;
    plan_.max_seconds = options_.max_seconds;
    plan_.pin = options_.pin;
    sweep_progress progress;
    if (progress_to_err_) {
      progress = [this](const sweep_position& where) {
        status(progress_line(where, width_ - 1));
      };
    }
    const std::uint32_t budget_before = get_num_threads();
    kernel_runner runner(data_.get(), options_.pin, machine_.topology);
    try {
      results_ = run_sweep(plan_, runner, expected_index_sum, progress);
    } catch (const std::system_error& error) {
      clear_status();
      err_ << kProgram << "cannot start a thread: " << error.code().message()
           << "\n";
      return false;
    }
    if (!runner.placement_problem().empty()) {
      err_ << "warning: the threads could not be placed, so they ran "
              "unpinned: "
           << runner.placement_problem() << "\n";
    }
    clear_placement();
    set_num_threads(budget_before);
    clear_status();
    classify_regimes();
    if (plan_.sizes.size() > 1) costs_ = summarise_costs(results_);
    return true;
  }

  // Where each point's data lived: by the caches of the CPUs it ran on
  // (for unpinned runs, the first CPUs of the mask).
  void classify_regimes() {
    const cache_sizes& caches = machine_.caches;
    const std::vector<int> order = cpu_order(pin_mode::cores, machine_.topology);
    std::map<std::uint32_t, std::uint64_t> llc;
    for (const sweep_count& c : results_.counts) {
      llc[c.threads] = llc_total_bytes(machine_.topology,
          c.cpus.empty() ? cpus_for_threads(order, c.threads) : c.cpus);
    }
    // The sequential sum reads everything on one thread, whatever T.
    for (sweep_count& c : results_.counts) {
      c.sequential_where =
          regime_of(c.elements * 4, 1, caches, llc[c.threads]);
    }
    for (sweep_point& p : results_.points) {
      const std::uint32_t readers = p.kernel == "sum" ? 1 : p.threads;
      p.where = regime_of(p.elements * 4, readers, caches, llc[p.threads]);
    }
    llc_by_threads_ = std::move(llc);
    caches_ = caches;
  }

  void report() {
    const sweep_report report{results_, machine_.context, plan_, costs_, caches_,
                              llc_by_threads_};
    switch (options_.format) {
      case output_format::table:
        write_table(out_, report);
        break;
      case output_format::csv:
        write_csv(out_, report);
        break;
      case output_format::json:
        write_json(out_, report);
        break;
    }
    for (const std::string& warning : result_warnings(results_, plan_)) {
      err_ << "warning: " << warning << "\n";
    }
  }

  // 0, or 1 when any result was wrong.
  int check_results() {
    for (const wrong_result& w : results_.wrong) {
      err_ << kProgram << "wrong result: " << w.kernel << " at " << w.threads
           << " threads: expected " << format_hex(w.expected) << ", got "
           << format_hex(w.got) << "\n";
    }
    return results_.wrong.empty() ? 0 : 1;
  }

  // 0, or 1 when a file could not be written or drawn.
  int write_files() {
    int status = 0;
    if (!options_.csv_dir.empty()) {
      if (const std::string problem =
              write_csv_files(options_.csv_dir, {results_, machine_.context, plan_,
                                                 costs_, caches_,
                                                 llc_by_threads_});
          !problem.empty()) {
        err_ << kProgram << "--csv: " << problem << "\n";
        status = 1;
      }
    }
    if (options_.plot_file.empty()) return status;
    const sweep_report report{results_, machine_.context, plan_, costs_, caches_,
                              llc_by_threads_};
    if (std::string problem = write_plot_inputs(plot_, report);
        !problem.empty()) {
      err_ << kProgram << "--plot: " << problem << "\n";
      return 1;
    }
    bool missing = false;
    const std::string problem =
        render_plot(plot_, plot_title(report), missing);
    if (missing) {
      err_ << "note: gnuplot is not on PATH, so " << plot_.image
           << " was not drawn; its data and script are in " << plot_.data
           << " and " << plot_.script << " (install gnuplot-nox, then run "
           << "gnuplot -c SCRIPT DATA IMAGE TITLE)\n";
    } else if (!problem.empty()) {
      err_ << kProgram << "--plot: " << problem << "\n";
      status = 1;
    }
    return status;
  }

 private:
  void status(const std::string& line) {
    if (!progress_to_err_) return;
    err_ << "\r\033[K" << fit_to_width(line, width_ - 1) << std::flush;
  }
  void clear_status() {
    if (progress_to_err_) err_ << "\r\033[K" << std::flush;
  }

  const machine& machine_;
  const sweep_options& options_;
  std::ostream& out_;
  std::ostream& err_;
  const bool progress_to_err_;
  const std::size_t width_;
  plot_files plot_;
  data_set data_;
  sweep_plan plan_;
  sweep_results results_;
  std::vector<cost_summary> costs_;
  cache_sizes caches_;
  std::map<std::uint32_t, std::uint64_t> llc_by_threads_;
};

}  // namespace

int sweep_program(int argc, char* argv[], std::span<const named_kernel> known,
                  std::ostream& out, std::ostream& err, bool progress_to_err) {
  const machine m = read_machine();
  const auto mask_cpus = static_cast<std::uint32_t>(m.topology.size());
  const parsed_args parsed =
      parse_sweep_args(argc, argv, get_max_threads(), mask_cpus, known);
  switch (parsed.what) {
    case parsed_args::action::help:
      out << sweep_usage(known);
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

  sweep_session session(m, parsed.options, out, err, progress_to_err);
  if (!session.check_resources()) return 1;
  session.describe_machine();
  if (const std::string warning = oversubscription_warning(
          parsed.options.threads, mask_cpus, parsed.options.pin);
      !warning.empty()) {
    err << "warning: " << warning << "\n";
  }
  if (!session.make_data() || !session.measure()) return 1;
  session.report();
  int status = session.check_results();
  if (session.write_files() != 0) status = 1;

  out.flush();
  if (!out) {
    err << kProgram << "cannot write the results to standard output\n";
    return 1;
  }
  return status;
}

}  // namespace parsum

/*
 * Runs the sweep program from its arguments to its exit status. The machine is read first, since
 * the default sizes and the argument parser need it; help, the guide and the version then print
 * and return, while a real run goes on to a session. The session works in a fixed order: check
 * resources, describe the machine, make the array, measure, report, check results, write files.
 * Steps leave state for later ones, above all the array for measuring and the outcome for
 * everything after it. Results go to one stream; progress, notes, warnings and errors go to the
 * other.
 */
#include "parsum/sweep/program.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <new>
#include <optional>
#include <system_error>

#include "parsum/common/diagnostics.h"
#include "parsum/common/files.h"
#include "parsum/common/text.h"
#include "parsum/counters/counter_setup.h"
#include "parsum/kernels/production.h"
#include "parsum/machine/context.h"
#include "parsum/machine/terminal.h"
#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep/analysis/lesson_rounds.h"
#include "parsum/sweep/analysis/paired.h"
#include "parsum/sweep/analysis/regime.h"
#include "parsum/sweep/analysis/warnings.h"
#include "parsum/sweep/cli/options.h"
#include "parsum/sweep/measure/placement.h"
#include "parsum/sweep/measure/run.h"
#include "parsum/sweep/output/html.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/sweep/progress.h"
#include "parsum/sweep/turn_page.h"
#include "parsum/work/data_set.h"
#include "parsum/work/thread_budget.h"

#ifndef PARSUM_VERSION
#define PARSUM_VERSION "unknown"
#endif

namespace parsum {
namespace {

constexpr const char* kProgram = "parsum-sweep: ";

// The share of the available memory the array may take, in percent: the
// rest is left to the system and to the program's own allocations.
constexpr std::uint64_t kArrayMemoryPercent = 90;

std::size_t terminal_width() {
  return terminal_columns(STDERR_FILENO);
}

// Everything one run of the program works with.
class sweep_session {
 public:
  // Keeps references to the machine, the options, the streams and the decorator, so all of them
  // must outlive the session; sweep_program holds the first two as locals declared before it.
  sweep_session(const machine& m, const sweep_options& options, std::ostream& out,
                std::ostream& err, bool progress_to_err,
                const runner_decorator& decorate)
      : machine_(m),
        options_(options),
        out_(out),
        err_(err),
        progress_to_err_(progress_to_err),
        decorate_(decorate),
        width_(progress_to_err ? terminal_width() : 80) {}

  // Refuses what would fail only after minutes of measuring: an array the
  // machine cannot hold (it would end in the OOM killer halfway through
  // zeroing it), an unusable output directory.
  bool check_resources() {
    const std::uint64_t available = available_memory_bytes();
    const std::uint64_t largest = plan().largest_size();
    // An available figure of 0 switches the memory test off and leaves only kMaxElements. Dividing
    // by 100 before multiplying keeps the product from overflowing: 16000000000 bytes give
    // 160000000, then a limit of 14400000000.
    if (largest > kMaxElements ||
        (available > 0 &&
         bytes_of(largest) > available / 100 * kArrayMemoryPercent)) {
      err_ << kProgram << "--elements " << largest << " needs "
           << std::fixed << std::setprecision(1)
           << static_cast<double>(bytes_of(largest)) / 1e9
           << " GB, more than the " << static_cast<double>(available) / 1e9
           << " GB of memory available (GB = 10^9 bytes)\n";
      return false;
    }
    if (!options_.csv_dir.empty()) {
      if (std::string error; !prepare_directory(options_.csv_dir, error)) {
        err_ << kProgram << "--csv: " << error << "\n";
        return false;
      }
    }
    if (!options_.report_file.empty() &&
        !check_writable("--report", options_.report_file)) {
      return false;
    }
    if (!options_.json_file.empty() &&
        !check_writable("--json", options_.json_file)) {
      return false;
    }
    if (!options_.plot_file.empty()) {
      // Kept in plot_, because write_files uses the same paths after the sweep.
      plot_ = plot_files_for(options_.plot_file);
      if (std::string error; !prepare_plot_files(plot_, error)) {
        err_ << kProgram << "--plot: " << error << "\n";
        return false;
      }
    }
    return true;
  }

  // Opened now, not after minutes of measuring; a missing last directory
  // is made as for --plot and --csv.
  bool check_writable(const char* option, const std::string& path) {
    if (std::string error; !prepare_output_file(path, error)) {
      err_ << kProgram << option << ": " << error << "\n";
      return false;
    }
    return true;
  }

  void describe_machine() {
    // On a terminal the description wraps at its width like the notes.
    const std::size_t width = diagnostics_width();
    const std::string text = describe(machine_.context);
    // A width of 0 means no wrapping: the text goes out as it is.
    err_ << (width == 0 ? text : wrapped_text(text, width, "  "));
    write_warnings(err_, setting_warnings());
    write_warning(err_, decorate_.warning);
  }

  bool make_data() {
    // One array, at the largest size, filled once: the smaller sizes are
    // its prefixes, and element i = i holds in every one of them.
    const std::uint64_t largest = plan().largest_size();
    status("allocating " + byte_text(bytes_of(largest)));
    try {
      data_ = make_data_set(largest);
    } catch (const std::bad_alloc&) {
      // The status line has no newline, so it is erased before a message that stays.
      clear_status();
      err_ << kProgram << "cannot allocate " << bytes_of(largest)
           << " bytes for the array\n";
      return false;
    }
    status("filling " + byte_text(bytes_of(largest)));
    fill_with_indices(data_.get(), largest);
    return true;
  }

  // The counters the plan asks for, said on stderr as they are set up, and
  // handed to the runner, which counts with `counting` where it lies.
  void set_up_counting(kernel_runner& runner, counter_setup& counting) {
    clear_status();  // the notes below start at the line's beginning
    // With pin_mode::none cpu_order returns an empty list, so the setup is then given no CPUs.
    counting =
        set_up_counters(plan().counters, cpu_order(plan().pin, machine_.topology),
                        system_event_backend());
    for (const std::string& note : counting.notes) {
      write_note(err_, "counters: " + note);
    }
    write_warning(err_, missing_events_warning(counting));
    if (counting.counting) {
      write_note(
          err_,
          "counters: counting " + std::to_string(counting.events.size()) +
              (counting.events.size() == 1 ? " event per " : " events per ") +
              (counting.scope == count_scope::cpu
                   ? "CPU (everything on the threads' CPUs)"
                   : "thread (every thread of this process)"));
    }
    runner.count_with(&counting, system_event_backend());
  }

  bool measure() {
    sweep_progress progress;
    if (progress_to_err_) {
      progress = [this](const sweep_position& where) {
        status(progress_line(where, width_ - 1));
      };
    }
    // Remembered so that a thread budget changed during the sweep can be put back once it ends.
    const std::uint32_t budget_before = get_num_threads();
    // The runner is given a plain pointer to the array, so make_data must have succeeded before
    // this.
    kernel_runner runner(data_.get(), plan().pin, machine_.topology);
    counter_setup counting;
    if (plan().counters.on) set_up_counting(runner, counting);
    sweep_samples samples;
    try {
      // Done on the bare runner, before any wrapper exists, so these calls do not pass through a
      // decorator's runner. The minimum keeps them inside the array when its largest size is below
      // kDirectFixedCostElements.
      runner.first_calls(plan().kernels,
                         std::min(plan().largest_size(),
                                  kDirectFixedCostElements));
      const converged_rule converged = precision_reached(
          plan().precision_percent,
          [this](const named_kernel& k, const cell_samples& c) {
            return cell_regime(k.sequential, c, machine_) == regime::memory;
          });
      // A decorator may put its own runner around the kernel runner; without one the pointer is
      // null and the sweep uses the kernel runner itself. The wrapper ends with the try block,
      // before the runner it was given.
      const std::unique_ptr<sweep_runner> wrapped =
          decorate_.wrap ? decorate_.wrap(runner) : nullptr;
      samples = run_sweep(plan(), wrapped ? *wrapped : runner,
                          expected_index_sum, converged, progress,
                          lessons_decided(plan().kernels));
    } catch (const std::system_error& error) {
      // A std::thread that cannot start throws std::system_error. The sweep's samples are lost
      // then, and the program exits with 1 without a report.
      clear_status();
      err_ << kProgram << "cannot start a thread: " << error.code().message()
           << "\n";
      return false;
    }
    write_warning(err_, placement_warning(runner.placement_problem()));
    // A stopped sweep is not a failure: the cells measured so far go through the same analysis and
    // output as a full one.
    if (samples.stopped) {
      write_warning(err_, "the session stopped this sweep after " +
                              std::to_string(samples.cells.size()) +
                              " cells; their rounds are written, the rest "
                              "was not measured");
    }
    // Copied into the samples before analyse, since the local object ends with this method.
    samples.counting = counting;
    // Gives the calling thread and the OpenMP pool their original CPU mask back, so reporting and
    // drawing are not held on the CPUs of the last placement.
    clear_placement();
    set_num_threads(budget_before);
    clear_status();
    // The only place that fills outcome_; report, check_results and write_files read it and so
    // must come after.
    outcome_ = analyse(samples, plan(), machine_);
    return true;
  }

  void report() {
    output_settings settings;
    // The width of standard output, not of stderr as for progress, because the table may be
    // redirected while the messages stay on a terminal.
    settings.width = terminal_columns(STDOUT_FILENO);
    for (const std::string& note :
         options_.format->write(out_, outcome_, settings)) {
      write_note(err_, note);
    }
    write_warnings(err_, outcome_.warnings);
    write_note(err_, budget_note(outcome_));
  }

  // 0, or 1 when any result was wrong.
  int check_results() {
    for (const wrong_result& w : outcome_.wrong) {
      err_ << kProgram << "wrong result: " << w.kernel << " at " << w.threads
           << " threads";
      if (outcome_.sizes.size() > 1) err_ << ", " << w.elements << " elements";
      err_ << ": expected " << format_hex(w.expected) << ", got "
           << format_hex(w.got) << "\n";
    }
    return outcome_.wrong.empty() ? 0 : 1;
  }

  // 0, or 1 when a file could not be written or drawn.
  int write_files() {
    // One failed file does not stop the others: the status remembers it and the remaining files
    // are still tried, with error reused for each message.
    int status = 0;
    std::string error;
    if (!options_.csv_dir.empty() &&
        !write_csv_files(options_.csv_dir, outcome_, error)) {
      err_ << kProgram << "--csv: " << error << "\n";
      status = 1;
    }
    if (!options_.json_file.empty() &&
        !write_json_file(options_.json_file, outcome_, error)) {
      err_ << kProgram << "--json: " << error << "\n";
      status = 1;
    }
    if (!options_.report_file.empty()) {
      std::string note;
      if (!write_html_file(options_.report_file, outcome_, note, error)) {
        err_ << kProgram << "--report: " << error << "\n";
        status = 1;
      } else if (!note.empty()) {
        write_note(err_, options_.report_file + ": " + note);
      }
    }
    if (options_.plot_file.empty()) return status;
    if (!write_plot_inputs(plot_, outcome_, error)) {
      err_ << kProgram << "--plot: " << error << "\n";
      return 1;
    }
    if (std::string note; !render_plot(plot_, plot_title(outcome_), note, error)) {
      err_ << kProgram << "--plot: " << error << "\n";
      status = 1;
    } else {
      write_note(err_, note);
    }
    return status;
  }

 private:
  void status(const std::string& line) {
    if (!progress_to_err_) return;
    // The carriage return goes back to the line's start and ESC [ K erases to its end, so each
    // status replaces the one before. The text stops one column short of the width: a line that
    // wrapped could not be erased this way, because the return reaches only its last row.
    err_ << "\r\033[K" << fit_to_width(line, width_ - 1) << std::flush;
  }
  void clear_status() {
    if (progress_to_err_) err_ << "\r\033[K" << std::flush;
  }

  const machine& machine_;
  const sweep_plan& plan() const { return options_.plan; }

  const sweep_options& options_;
  std::ostream& out_;
  std::ostream& err_;
  const bool progress_to_err_;
  const runner_decorator& decorate_;
  // Read once, so a terminal resized during the sweep keeps the old width.
  const std::size_t width_;
  plot_files plot_;
  data_set data_;
  sweep_outcome outcome_;
};

}  // namespace

std::string version_text(std::span<const named_kernel> known) {
  std::string text = std::string("parsum-sweep ") + PARSUM_VERSION + "\n" +
                     std::string(kSchemaLine) + std::to_string(kSchemaVersion) +
                     "\n" + std::string(kLockstepLine) +
                     std::to_string(kLockstepProtocol) + "\n" +
                     std::string(kKernelsLine);
  // Commas go between names only, so two kernels a and b give "a,b" and an empty list adds nothing
  // after kKernelsLine.
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (i > 0) text += ',';
    text += known[i].name;
  }
  return text + "\n";
}

// Returns 0 on success, 1 when measuring, a result or an output failed, and 2 when the run was
// refused before measuring.
int sweep_program(int argc, char* argv[], std::span<const named_kernel> known,
                  std::ostream& out, std::ostream& err, bool progress_to_err,
                  const runner_decorator& decorate) {
  machine m = read_machine();
  m.runtime_thread_limit = tbb_threads_for(get_max_threads());
  const auto mask_cpus = static_cast<std::uint32_t>(m.topology.size());
  const std::vector<std::uint64_t> defaults = default_sizes(m);
  const parsed_args parsed = parse_sweep_args(argc, argv, get_max_threads(),
                                              mask_cpus, known, defaults);
  switch (parsed.what) {
    case parsed_args::action::help:
      out << sweep_usage(known);
      out.flush();
      return out ? 0 : 1;
    case parsed_args::action::explain:
      out << table_guide();
      out.flush();
      return out ? 0 : 1;
    case parsed_args::action::version:
      out << version_text(known);
      out.flush();
      return out ? 0 : 1;
    case parsed_args::action::usage_error:
      // An argument can hold a newline: the message stays one line.
      err << kProgram << printable(parsed.error, 1000) << " (see --help)\n";
      return 2;
    case parsed_args::action::run:
      break;
  }

  sweep_session session(m, parsed.options, out, err, progress_to_err, decorate);
  // A refusal before measuring is the user's to mend, as a usage error is.
  if (!session.check_resources()) return 2;
  session.describe_machine();
  write_warning(err,
                oversubscription_warning(parsed.options.plan.threads, mask_cpus,
                                         parsed.options.plan.pin));
  if (!session.make_data() || !session.measure()) return 1;
  session.report();
  // A wrong result does not hold back the files: they are written all the same and the status
  // stays 1.
  int status = session.check_results();
  if (session.write_files() != 0) status = 1;

  out.flush();
  // A full disk or a closed pipe may show only at the flush, and the run then counts as failed
  // even if the files were written.
  if (!out) {
    err << kProgram << "cannot write the results to standard output\n";
    return 1;
  }
  return status;
}

}  // namespace parsum

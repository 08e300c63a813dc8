#include "parsum/page/report_program.h"

#include <cmath>
#include <string>
#include <vector>

#include "parsum/common/diagnostics.h"
#include "parsum/common/files.h"
#include "parsum/common/option_table.h"
#include "parsum/common/text.h"
#include "parsum/plot/counters_plot.h"
#include "parsum/sweep/analysis/findings.h"
#include "parsum/sweep/analysis/paired.h"
#include "parsum/sweep/analysis/warnings.h"
#include "parsum/sweep/output/html.h"

namespace parsum {
namespace {

constexpr const char* kProgram = "parsum-sweep report: ";

// The machine's context as the file states it, beside what the analysis
// already put back (the CPU, its count, the date).
void restore_context(const machine_context& file, machine_context& c) {
  c.version = file.version;
  c.caches = file.caches;
  c.affinity_mask = file.affinity_mask;
  c.memory_total_bytes = file.memory_total_bytes;
  c.memory_available_bytes = file.memory_available_bytes;
  c.transparent_hugepages = file.transparent_hugepages;
  c.kernel_release = file.kernel_release;
  c.compiler = file.compiler;
  c.build_type = file.build_type;
  c.build_flags = file.build_flags;
  c.arch = file.arch;
  c.vector_extension = file.vector_extension;
  c.openmp = file.openmp;
}

// The settings the file states into the plan; one it lacks keeps the
// plan's.
void restore_settings(const sweep_file_settings& file, sweep_plan& plan) {
  plan.repetitions = file.repetitions.value_or(plan.repetitions);
  plan.warmup = file.warmup.value_or(plan.warmup);
  plan.precision_percent = file.precision_percent.value_or(plan.precision_percent);
  plan.max_seconds = file.max_seconds.value_or(plan.max_seconds);
}

// The counter figures the file states, where the findings use them: the
// JSON keeps the figures, not the counted rounds behind them (nor each
// point's context switches, which the barrier's finding then lacks).
void restore_counters(saved_sweep& saved) {
  if (!saved.file.counted) return;
  sweep_outcome& o = saved.outcome;
  for (sweep_point& p : o.points) {
    for (const sweep_file_point& f : saved.file.points) {
      if (f.kernel != p.kernel || f.threads != p.threads ||
          f.elements != p.elements) {
        continue;
      }
      p.counters.rounds = o.plan.repetitions;
      p.counters.metrics.assign(counter_metrics().size(), counter_figure{});
      for (std::size_t m = 0; m < counter_metrics().size(); ++m) {
        const double value = f.counters.metric(counter_metrics()[m].name);
        if (std::isfinite(value)) p.counters.metrics[m] = {value, true, false};
      }
    }
  }
}

}  // namespace

void restore_page_settings(saved_sweep& saved) {
  sweep_outcome& o = saved.outcome;
  restore_context(saved.file.machine, o.context);
  restore_settings(saved.file.settings, o.plan);
  restore_counters(saved);
  // As analyse() judges a point, against the target the run had.
  for (sweep_point& p : o.points) {
    p.converged = reached_precision(
        {p.ceiling_share, p.static_share, p.speedup, p.precision_percent},
        o.plan.precision_percent);
  }
  o.warnings = result_warnings(o);
  o.findings = run_findings(o);
}

namespace {

// The subcommand's options, which fill `output` and `help`.
std::vector<command_option> report_option_rows(std::string& output,
                                               bool& help) {
  return {
      {.long_name = "output",
       .short_name = 'o',
       .value_name = "FILE",
       .help = "write the page to FILE (default: standard output)",
       .apply =
           [&output](std::string_view text, std::string& error) {
             if (text.empty()) error = "--output: the file name is empty";
             output = text;
             return !text.empty();
           }},
      {.long_name = "help",
       .short_name = 'h',
       .value = option_value::none,
       .help = "show this help",
       .apply =
           [&help](std::string_view, std::string&) {
             help = true;
             return true;
           },
       .ends_parse = true},
  };
}

// Writes the page of `saved` to `output`, or to `out` when empty: 0, or 1
// when it cannot be written.
int write_page(const saved_sweep& saved, const std::string& output,
               std::ostream& out, std::ostream& err) {
  std::vector<page_plot> extra;
  if (has_counter_figures(saved)) {
    extra.push_back(
        {"Transfers from other cores and L1D misses per line, and IPC, "
         "against threads (the counters plot of parsum-sweep plot).",
         [&saved](const plot_files& files, std::string& why) {
           return write_counters_plot_inputs(files, saved, why);
         },
         counters_plot_title(saved)});
  }
  if (output.empty()) {
    const html_page_status page = write_html_page(out, saved.outcome, extra);
    if (!page.plots_drawn) write_note(err, page.note);
    out.flush();
    if (!out) {
      err << kProgram << "cannot write the page to standard output\n";
      return 1;
    }
    return 0;
  }
  std::string note, error;
  // The path's rule is every output's: a missing last directory is made.
  // Refused before anything is written, as the sweep refuses its outputs:
  // a usage error, 2.
  if (!prepare_output_file(output, error)) {
    err << kProgram << "--output: " << error << "\n";
    return 2;
  }
  if (!write_html_file(output, saved.outcome, note, error, extra)) {
    err << kProgram << error << "\n";
    return 1;
  }
  if (!note.empty()) write_note(err, output + ": " + note);
  return 0;
}

}  // namespace

std::optional<int> read_saved_operand(
    int argc, char* argv[], const std::vector<command_option>& rows,
    const bool& help, std::string_view program, std::string_view usage,
    std::ostream& out, std::ostream& err, saved_sweep& saved) {
  std::vector<std::string> operands;
  std::string error;
  if (!scan_options(argc, argv, rows, operands, error)) {
    err << program << printable(error, 1000) << " (see --help)\n";
    return 2;
  }
  if (help) {
    out << usage << option_listing(rows);
    return out ? 0 : 1;
  }
  if (operands.size() != 1) {
    err << program
        << (operands.empty() ? std::string("which saved sweep? give SWEEP.json")
                             : "one saved sweep at a time, not " +
                                   std::to_string(operands.size()))
        << " (see --help)\n";
    return 2;
  }
  const std::string& path = operands.front();
  if (!load_saved_sweep(path, saved, error)) {
    err << program << printable(path, 200) << ": " << printable(error, 400)
        << "\n";
    return 2;
  }
  restore_page_settings(saved);
  return std::nullopt;
}

int report_program(int argc, char* argv[], std::ostream& out,
                   std::ostream& err) {
  std::string output;
  bool help = false;
  const std::vector<command_option> rows = report_option_rows(output, help);
  saved_sweep saved;
  if (const std::optional<int> status = read_saved_operand(
          argc, argv, rows, help, kProgram,
          "usage: parsum-sweep report SWEEP.json [-o FILE.html]\n"
          "Writes the page of a saved sweep (parsum-sweep --format json):\n"
          "the machine and the settings, what the run shows with the\n"
          "figures behind each finding, the plots (need gnuplot) and the\n"
          "tables, as one offline HTML file that needs no script.\n\n",
          out, err, saved)) {
    return *status;
  }
  return write_page(saved, output, out, err);
}

}  // namespace parsum

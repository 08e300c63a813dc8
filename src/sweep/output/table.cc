#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <array>
#include <iomanip>
#include <string>
#include <vector>

#include "parsum/machine/steal.h"
#include "parsum/sweep/output/output.h"
#include "parsum/work/data_set.h"
#include "parsum/common/text.h"
#include "sweep/output/text.h"

namespace parsum {
namespace {

// Columns as wide as their widest cell, so that no figure, however wide
// its interval, pushes the columns after it out of line. The first column
// is left-aligned, the rest right-aligned; an empty row is a blank line.
class text_table {
 public:
  void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  void gap() { rows_.emplace_back(); }

  void print(std::ostream& out) const {
    std::vector<std::size_t> widths;
    for (const auto& r : rows_) {
      if (widths.size() < r.size()) widths.resize(r.size(), 0);
      for (std::size_t i = 0; i < r.size(); ++i) {
        widths[i] = std::max(widths[i], r[i].size());
      }
    }
    for (const auto& r : rows_) {
      std::string line;
      for (std::size_t i = 0; i < r.size(); ++i) {
        if (i == 0) {
          line += r[i] + std::string(widths[i] - r[i].size(), ' ');
        } else {
          line += std::string(widths[i] - r[i].size() + 2, ' ') + r[i];
        }
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out << line << '\n';
    }
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

// Two significant digits at least: a sum's direct fixed cost is 0.094 us.
std::string micros(double seconds) {
  const double us = seconds * 1e6;
  return fixed(us, us >= 10 || us == 0.0 ? 1 : us >= 1 ? 2 : 3);
}

std::string break_even_text(const cost_summary& c) {
  if (!c.break_even_applies) return "-";
  if (c.measured.what == break_even::kind::never) return "never";
  return (c.measured.what == break_even::kind::always ? "always, " : "") +
         std::to_string(c.measured.elements) + " (" +
         byte_text(bytes_of(c.measured.elements)) + ")";
}

std::string crossing_text(const cost_summary& c) {
  if (!c.break_even_applies || !c.crossing_known) return "-";
  if (!c.model_crossing_bytes) return "never";
  const auto bytes = static_cast<std::uint64_t>(*c.model_crossing_bytes);
  if (bytes == 0) return "always";
  return std::to_string((bytes + 3) / 4) + " (" + byte_text(bytes) + ")" +
         (c.crossing_extrapolated ? " extrapolated" : "");
}

// "-" where the residual is zero by construction: the fit has as many
// parameters as its sizes (t0 and the in-cache slope from at most two
// in-cache sizes, B from at most one memory size), so a 0.0 would read
// like a perfect fit.
std::string residual_text(const cost_fit& fit) {
  if (fit.cache_points <= 2 && fit.memory_points <= 1) return "-";
  return fixed(fit.residual_percent, 1);
}

// The cost model after the sweep: what each kernel pays per call and per
// byte, and from which size it pays for itself.
void write_cost_table(std::ostream& out, const sweep_outcome& o) {
  out << "\nCost per call t(n) = t0 + bytes / B: t0 the fixed cost [interval], "
         "B the memory bandwidth; break-even:\nthe size from which the kernel "
         "beats sum (model: where the fitted lines cross). --explain says "
         "more.\n\n";
  text_table t;
  t.row({"kernel", "T", "t0 us [interval]", "direct us", "agree", "start us",
         "B GB/s", "resid %", "break-even", "model"});
  for (const cost_summary& c : o.costs) {
    const std::string fixed_cost =
        c.fit.has_fixed_cost ? micros(c.fit.fixed_seconds) + " [" +
                                   micros(c.fit.fixed_low) + ", " +
                                   micros(c.fit.fixed_high) + "]"
                             : "-";
    t.row({std::string(c.kernel), std::to_string(c.threads), fixed_cost,
           c.has_direct ? micros(c.direct.median) : "-",
           c.has_direct && c.fit.has_fixed_cost
               ? (c.fixed_cost_agrees ? "yes" : "no")
               : "-",
           c.has_start ? micros(c.start.median) : "-",
           c.fit.has_bandwidth ? fixed(c.fit.gb_per_s, 1) : "-",
           residual_text(c.fit), break_even_text(c), crossing_text(c)});
  }
  t.print(out);
}

// What the counters table's cells were marked with, for its footnote.
struct counter_marks {
  bool absent = false;     // "-"
  bool scaled = false;     // "*"
  bool disturbed = false;  // "~"
  bool spinning = false;   // "^"
};

std::string figure_text(const counter_figure& f, int digits,
                        counter_marks& marks) {
  if (!f.valid) {
    marks.absent = true;
    return "-";
  }
  marks.scaled |= f.scaled;
  return fixed(f.value, digits) + (f.scaled ? "*" : "");
}

// One counted point's figures, marked: "~" on a time-dependent figure of a
// point whose counted rounds ran slower than kDisturbedOverhead allows, "^"
// on the figures that include spinning waits.
std::vector<std::string> counter_cells(const sweep_point& p,
                                       counter_marks& marks) {
  static constexpr std::array<std::pair<const char*, int>, 8> kShown{{
      {"instructions_per_element", 3},
      {"ipc", 2},
      {"cycles_per_element", 3},
      {"l1d_misses_per_line", 3},
      {"transfers_per_line", 4},
      {"context_switches_per_call", 2},
      {"migrations_per_call", 2},
      {"page_faults_per_call", 2},
  }};
  std::vector<std::string> cells;
  for (const auto& [name, digits] : kShown) {
    const counter_figure f = metric_figure(p.counters, name);
    std::string cell = figure_text(f, digits, marks);
    const std::string_view metric = name;
    const bool timed = std::any_of(
        counter_metrics().begin(), counter_metrics().end(),
        [metric](const counter_metric& m) {
          return m.name == metric && m.time_dependent;
        });
    if (f.valid && timed && p.counting_disturbed) {
      cell += "~";
      marks.disturbed = true;
    }
    if (f.valid && p.counts_include_spinning &&
        (metric == "instructions_per_element" ||
         metric == "cycles_per_element")) {
      cell += "^";
      marks.spinning = true;
    }
    cells.push_back(std::move(cell));
  }
  if (p.counting_overhead.n == 0) {
    marks.absent = true;
    cells.push_back("-");
  } else {
    cells.push_back(fixed(p.counting_overhead.median, 3) + "x" +
                    (p.counting_disturbed ? "~" : ""));
  }
  return cells;
}

void write_counter_marks(std::ostream& out, const counter_marks& marks) {
  std::vector<std::string> lines;
  if (marks.absent) lines.push_back("- not counted here");
  if (marks.scaled) {
    lines.push_back("* scaled for multiplexing (time enabled over running)");
  }
  if (marks.disturbed) {
    lines.push_back(
        "~ disturbed: the counted rounds ran more than " +
        fixed(kDisturbedOverhead, 2) +
        "x slower than the timed ones, so IPC, cycles and\n  the per-call "
        "switches and migrations describe the counted run, not the kernel; "
        "instructions,\n  misses and transfers per element or line do not "
        "depend on time");
  }
  if (marks.spinning) {
    lines.push_back(
        "^ includes the team's threads spinning while they wait (an OpenMP "
        "or task runtime's\n  idle workers), not only the summing");
  }
  if (lines.empty()) return;
  out << "\n";
  for (const std::string& line : lines) out << line << ".\n";
}

// The event counts, only with --counters: per kernel and count the
// figures a user reads the kernels' behaviour from.
void write_counters_table(std::ostream& out, const sweep_outcome& o) {
  const counter_setup& c = o.counting;
  out << "\nCounters (" << scope_name(c.scope) << " scope: "
      << (c.scope == count_scope::cpu
              ? "everything on the threads' CPUs"
              : "every thread of this process")
      << (c.scope == count_scope::thread && c.workers == worker_attach::hook
              ? ", workers by their own hook"
              : "")
      << (c.user_only ? ", user mode only" : "")
      << "), medians over the counted rounds,\nwhich run after the timed "
         "ones. Per element and per 64-byte line read of the\narray; "
         "transfers: lines taken from another core's cache"
      << (c.transfer_family.empty() ? "" : " (" + c.transfer_family + ")")
      << ";\noverhead: counted call time over timed, paired by round.\n";
  if (!c.counting) {
    out << "Nothing could be counted here.\n";
    return;
  }
  const bool sizes = o.sizes.size() > 1;
  text_table t;
  std::vector<std::string> head{"kernel", "T"};
  if (sizes) head.push_back("size");
  head.insert(head.end(), {"instr/elem", "IPC", "cycles/elem", "L1D miss/line",
                           "transfers/line", "cs/call", "migr/call",
                           "faults/call", "overhead"});
  t.row(head);
  counter_marks marks;
  for (std::size_t k = 0; k < o.kernels.size(); ++k) {
    if (k > 0) t.gap();
    for (const sweep_point* p : o.points_of(o.kernels[k])) {
      std::vector<std::string> cells{std::string(p->kernel),
                                     std::to_string(p->threads)};
      if (sizes) cells.push_back(byte_text(bytes_of(p->elements)));
      std::vector<std::string> figures = counter_cells(*p, marks);
      cells.insert(cells.end(), figures.begin(), figures.end());
      t.row(std::move(cells));
    }
  }
  t.print(out);
  write_counter_marks(out, marks);
}

// What the marks in the table's cells stand for; only those that occur
// get a footnote.
struct table_marks {
  bool short_intervals = false;
  bool ceiling_left_out = false;
  bool beyond_share = false;
  bool below_speedup = false;
  bool noise = false;
};

// A figure past a bound prints as the bound's mark: its digits would read
// as a finding where they only say the rounds were disturbed. An interval
// wholly past one bound is that one mark.
struct figure_bounds {
  double below;  // figures under it print as below_mark
  const char* below_mark;
  double above;  // figures at or over it print as above_mark
  const char* above_mark;
};

std::string bounded_interval(const median_interval& m, double scale,
                             int digits, const figure_bounds& b, bool& marked) {
  const bool low_out = m.low < b.below, high_out = m.high >= b.above;
  if (!low_out && !high_out) return interval_text(m, scale, digits);
  marked = true;
  if (m.high < b.below) return b.below_mark;
  if (m.low >= b.above) return b.above_mark;
  median_interval shown = m;
  shown.median = std::clamp(m.median, b.below, b.above);
  digits = interval_digits(shown, scale, digits);
  auto figure = [&](double v) {
    return v < b.below    ? std::string(b.below_mark)
           : v >= b.above ? std::string(b.above_mark)
                          : fixed(v * scale, digits);
  };
  return figure(m.median) + " [" + figure(m.low) + ", " + figure(m.high) + "]";
}

// A share in whole percent (more decimals below 10 %); 1000 % or more is
// ">999" (17881.2 % only says the reference was slowed far more than the
// kernel in those rounds).
std::string share_text(const median_interval& m, table_marks& marks) {
  constexpr figure_bounds kShare{-1.0, "", 10.0, ">999"};
  return bounded_interval(m, 100.0, 0, kShare, marks.beyond_share);
}

// Two decimals, one once the interval reaches 10 (three digits, as below
// it); under 0.001, a kernel more than 1000 times slower than sum (its
// threads' start on a small array), "<0.001".
std::string speedup_text(const median_interval& m, table_marks& marks) {
  constexpr double kNoTop = std::numeric_limits<double>::infinity();
  constexpr figure_bounds kSpeedup{0.001, "<0.001", kNoTop, ""};
  return bounded_interval(m, 1.0, m.high >= 10 ? 1 : 2, kSpeedup,
                          marks.below_speedup);
}

// +/-% above 100: the widest interval's half-width exceeds its median, so
// the point's figures are noise whatever their digits.
std::string precision_text(double percent, table_marks& marks) {
  if (percent <= 100.0) return fixed(percent, 1);
  marks.noise = true;
  return ">100";
}

// Three significant digits: the time is there to read the size of a call,
// the shares beside it say how good it is.
std::string median_text(double seconds) {
  if (!std::isfinite(seconds)) return "-";
  static constexpr std::pair<double, const char*> kUnits[] = {
      {1.0, " s"}, {1e-3, " ms"}, {1e-6, " us"}};
  for (const auto& [unit, name] : kUnits) {
    if (seconds >= unit || unit == 1e-6) {
      const double v = seconds / unit;
      return fixed(v, v >= 100 ? 0 : v >= 10 ? 1 : 2) + name;
    }
  }
  return "-";
}

// Two lines above the table: enough to read its columns; --explain has
// the rest.
void write_legend(std::ostream& out) {
  out << "Medians over paired rounds [95 % interval]. % ceiling, % static, "
         "% design: the kernel's speed as a share\nof the read reference, "
         "the static-division read and the design limit; speedup: over sum. "
         "--explain says more.\n\n";
}

// The cells every row starts with: kernel (or a blank for the reference),
// count, with several sizes the size and its regime, rounds, median, GB/s.
std::vector<std::string> lead_cells(std::string first, std::uint32_t threads,
                                    std::uint64_t elements, std::string regime,
                                    std::uint32_t rounds, double median,
                                    double rate, bool sizes) {
  std::vector<std::string> cells{std::move(first), std::to_string(threads)};
  if (sizes) {
    cells.push_back(byte_text(bytes_of(elements)));
    cells.push_back(std::move(regime));
  }
  cells.push_back(std::to_string(rounds));
  cells.push_back(median_text(median));
  cells.push_back(fixed(rate, 1));
  return cells;
}

std::size_t rounds_column(const sweep_outcome& o) {
  return o.sizes.size() > 1 ? 4 : 2;
}

void add_point_rows(text_table& t, const sweep_outcome& o, table_marks& marks) {
  const bool sizes = o.sizes.size() > 1;
  std::vector<std::string> head{"kernel", "T"};
  if (sizes) head.insert(head.end(), {"size", "regime"});
  head.insert(head.end(), {"rounds", "median", "GB/s", "% ceiling", "% static",
                           "% design", "speedup", "+/-%"});
  t.row(head);
  for (std::size_t k = 0; k < o.kernels.size(); ++k) {
    if (k > 0) t.gap();
    for (const sweep_point* p : o.points_of(o.kernels[k])) {
      std::vector<std::string> cells = lead_cells(
          std::string(p->kernel), p->threads, p->elements,
          regime_name(p->data_regime), p->rounds, p->summary.median,
          p->gb_per_s, sizes);
      cells.push_back(p->ceiling_applies ? share_text(p->ceiling_share, marks)
                                         : "n/a");
      cells.push_back(share_text(p->static_share, marks));
      cells.push_back(p->design_applies ? share_text(p->design_share, marks)
                                        : "-");
      cells.push_back(speedup_text(p->speedup, marks));
      cells.push_back(precision_text(p->precision_percent, marks));
      // Too few rounds shorten every interval of the row: one mark, on
      // the rounds, instead of one per interval.
      if (!at_full_confidence(p->ceiling_share.confidence) ||
          !at_full_confidence(p->speedup.confidence)) {
        cells[rounds_column(o)] += '*';
        marks.short_intervals = true;
      }
      t.row(std::move(cells));
      marks.ceiling_left_out |= !p->ceiling_applies;
    }
  }
}

void add_reference_rows(text_table& t, const sweep_outcome& o) {
  const bool sizes = o.sizes.size() > 1;
  std::vector<std::string> head{"read reference", "T"};
  if (sizes) head.insert(head.end(), {"size", ""});
  head.insert(head.end(), {"rounds", "median", "GB/s", "static GB/s",
                           "start us", "steal %", "cpus"});
  t.row(head);
  for (const sweep_cell& c : o.cells) {
    if (c.probe) continue;
    std::vector<std::string> cells =
        lead_cells("", c.threads, c.elements, "", c.rounds,
                   c.reference_summary.median, c.ceiling_gb_per_s, sizes);
    cells.push_back(fixed(c.static_gb_per_s, 1));
    cells.push_back(micros(c.thread_start_time.median));
    cells.push_back(fixed(c.steal.share() * 100.0, 1));
    cells.push_back(c.cpus.empty() ? "unpinned" : cpu_list_text(c.cpus));
    t.row(std::move(cells));
  }
}

void write_marks(std::ostream& out, const table_marks& marks) {
  const std::pair<bool, const char*> notes[] = {
      {marks.short_intervals,
       "*      after the rounds: fewer than 6, so each interval is their "
       "range, at a confidence below 95 %."},
      {marks.ceiling_left_out,
       "n/a    in cache the read reference is no ceiling: its team's fixed "
       "cost can make it slower than one thread."},
      {marks.beyond_share,
       ">999   a share of 1000 % or more: the reference was slowed far more "
       "than the kernel (the JSON gives it)."},
      {marks.below_speedup,
       "<0.001 a speedup under 0.001: over 1000 times sum's time, the "
       "threads' start on a small array."},
      {marks.noise,
       ">100   in +/-%: an interval wider than its median either side, so "
       "that point's figures are noise."},
  };
  const char* gap = "\n";
  for (const auto& [shown, note] : notes) {
    if (!shown) continue;
    out << gap << note << "\n";
    gap = "";
  }
}

// Where the host took CPU time from the cells (a guest's steal): what the
// reference rows' column means, and the whole run's share. Bare metal
// counts none and says nothing.
void write_steal_note(std::ostream& out, const sweep_outcome& o) {
  if (o.steal.steal_seconds <= 0.0) return;
  out << "\nsteal %: of the cell's CPUs' time over its rounds, taken by the "
         "host (/proc/stat). Over the whole run: "
      << steal_text(o.steal.share(), o.steal_cpus) << ".\n";
}

// The last thing the table says, after every block.
void write_closing_notes(std::ostream& out, const sweep_outcome&) {
  out << "\nparsum-sweep --explain says what each column means and what "
         "good and bad values look like.\n";
}

}  // namespace

void write_table(std::ostream& out, const sweep_outcome& o) {
  write_legend(out);
  text_table t;
  table_marks marks;
  add_point_rows(t, o, marks);
  t.gap();
  add_reference_rows(t, o);
  t.print(out);
  write_steal_note(out, o);
  write_marks(out, marks);
  if (!o.costs.empty()) write_cost_table(out, o);
  if (o.plan.counters.on) write_counters_table(out, o);
  write_closing_notes(out, o);
  write_findings_text(out, o);
}

}  // namespace parsum

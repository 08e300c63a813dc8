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
#include "parsum/common/text_table.h"
#include "parsum/sweep/output/fields.h"
#include "sweep/output/table_cells.h"
#include "sweep/output/text.h"

namespace parsum {
namespace {

// Two significant digits at least: a sum's direct fixed cost is 0.094 us.
std::string micros(double seconds) {
  const double us = seconds * 1e6;
  return fixed(us, us >= 10 || us == 0.0 ? 1 : us >= 1 ? 2 : 3);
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
void write_cost_table(std::ostream& out, const sweep_outcome& o,
                      std::size_t width) {
  out << "\n"
      << wrapped_text("Cost per call t(n) = t0 + bytes / B: t0 the fixed cost "
                      "[interval], B the memory bandwidth; break-even: the "
                      "size from which the kernel beats sum (model: where the "
                      "fitted lines cross). --explain says more.",
                      width)
      << "\n";
  text_table t(2);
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
  t.print(out, width);
}

// The columns of a point table: the key fields (kernel, count, and with
// several sizes the size) and then `figures`' fields with a heading, in
// their table's order.
struct point_columns {
  std::vector<field<sweep_point>> fields;
  std::size_t keys = 0;
};

bool shown(const field<sweep_point>& f, bool sizes) {
  return !f.heading.empty() && (sizes || !f.sizes_only);
}

bool key_field(const field<sweep_point>& f) {
  return f.name == "kernel" || f.name == "threads" || f.name == "elements";
}

point_columns columns_of(std::span<const field<sweep_point>> figures,
                         bool sizes) {
  point_columns c;
  for (const field<sweep_point>& f : point_fields()) {
    if (key_field(f) && shown(f, sizes)) c.fields.push_back(f);
  }
  c.keys = c.fields.size();
  for (const field<sweep_point>& f : figures) {
    if (!key_field(f) && shown(f, sizes)) c.fields.push_back(f);
  }
  return c;
}

// A row per point, kernel by kernel; a blank line between kernels only
// where a kernel has several rows, so that one row each reads as one list.
// Returns the marks of every cell.
unsigned add_point_rows(text_table& t, const sweep_outcome& o,
                        const point_columns& columns) {
  std::vector<std::string> head;
  for (const auto& f : columns.fields) head.emplace_back(f.heading);
  t.row(head);
  bool several = false;
  for (const std::string_view k : o.kernels) several |= o.points_of(k).size() > 1;
  unsigned marks = 0;
  for (std::size_t k = 0; k < o.kernels.size(); ++k) {
    if (k > 0 && several) t.gap();
    for (const sweep_point* p : o.points_of(o.kernels[k])) {
      std::vector<std::string> cells;
      for (const auto& f : columns.fields) {
        table_cell cell = cell_of(f, *p);
        marks |= cell.marks;
        cells.push_back(std::move(cell.text));
      }
      t.row(std::move(cells));
    }
  }
  return marks;
}

// A mark's explanation: the mark, and its text in lines indented to
// `indent` after it, so that the marks stand in a column of their own.
void write_mark_note(std::ostream& out, std::string_view note,
                     std::size_t indent, std::size_t width) {
  const std::size_t blank = std::min(note.find(' '), note.size());
  out << hanging_text(note.substr(0, blank), indent,
                      trimmed(note.substr(blank)), width);
}

void write_counter_marks(std::ostream& out, unsigned marks, std::size_t width) {
  const std::string disturbed =
      "~ disturbed: the counted rounds ran more than " +
      fixed(kDisturbedOverhead, 2) +
      "x slower than the timed ones, so IPC, cycles and the per-call "
      "switches and migrations describe the counted run, not the kernel; "
      "instructions, misses and transfers per element or line do not depend "
      "on time.";
  const std::pair<unsigned, std::string> notes[] = {
      {kNotCounted, "- not counted here."},
      {kScaled, "* scaled for multiplexing (time enabled over running)."},
      {kDisturbed, disturbed},
      {kSpinning,
       "^ includes the team's threads spinning while they wait (an OpenMP or "
       "task runtime's idle workers), not only the summing."},
  };
  const char* gap = "\n";
  for (const auto& [mark, note] : notes) {
    if ((marks & mark) == 0) continue;
    out << gap;
    gap = "";
    write_mark_note(out, note, 2, width);
  }
}

std::string counters_intro(const counter_setup& c) {
  return "Counters (" + std::string(scope_name(c.scope)) + " scope: " +
         (c.scope == count_scope::cpu ? "everything on the threads' CPUs"
                                      : "every thread of this process") +
         (c.scope == count_scope::thread && c.workers == worker_attach::hook
              ? ", workers by their own hook"
              : "") +
         (c.user_only ? ", user mode only" : "") +
         "), medians over the counted rounds, which run after the timed "
         "ones. Per element and per 64-byte line read of the array; "
         "transfers: lines taken from another core's cache" +
         (c.transfer_family.empty() ? "" : " (" + c.transfer_family + ")") +
         "; overhead: counted call time over timed, paired by round.";
}

// The event counts, only with --counters: per kernel and count the
// figures a user reads the kernels' behaviour from.
void write_counters_table(std::ostream& out, const sweep_outcome& o,
                          std::size_t width) {
  out << "\n" << wrapped_text(counters_intro(o.counting), width);
  if (!o.counting.counting) {
    out << "Nothing could be counted here.\n";
    return;
  }
  const point_columns columns =
      columns_of(counter_point_fields(), o.sizes.size() > 1);
  text_table t(columns.keys);
  const unsigned marks = add_point_rows(t, o, columns);
  t.print(out, width);
  write_counter_marks(out, marks, width);
}

// Two lines above the table: enough to read its columns; --explain has
// the rest.
void write_legend(std::ostream& out, std::size_t width) {
  out << wrapped_text(
             "Medians over paired rounds [95 % interval]. % ceiling, % "
             "static, % design: the kernel's speed as a share of the read "
             "reference, the static-division read and the design limit; "
             "speedup: over sum. --explain says more.",
             width)
      << "\n";
}

// The cells every reference row starts with: a blank under the heading,
// count, with several sizes the size and a blank under the regime, rounds,
// median, GB/s.
std::vector<std::string> lead_cells(const sweep_cell& c, bool sizes) {
  std::vector<std::string> cells{"", std::to_string(c.threads)};
  if (sizes) cells.insert(cells.end(), {byte_text(bytes_of(c.elements)), ""});
  cells.push_back(std::to_string(c.rounds));
  cells.push_back(median_text(c.reference_summary.median));
  cells.push_back(fixed(c.ceiling_gb_per_s, 1));
  return cells;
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
    std::vector<std::string> cells = lead_cells(c, sizes);
    cells.push_back(fixed(c.static_gb_per_s, 1));
    cells.push_back(micros(c.thread_start_time.median));
    cells.push_back(fixed(c.steal.share() * 100.0, 1));
    cells.push_back(c.cpus.empty() ? "unpinned" : cpu_list_text(c.cpus));
    t.row(std::move(cells));
  }
}

void write_marks(std::ostream& out, unsigned marks, std::size_t width) {
  const std::pair<unsigned, std::string> notes[] = {
      {kShortIntervals,
       "*      after the rounds: fewer than " +
           std::to_string(kFullConfidenceRounds) +
           ", so each interval is their range, at a confidence below " +
           fixed(kConfidenceLevel * 100, 0) + " %."},
      {kCeilingLeftOut,
       "n/a    in cache the read reference is no ceiling: its team's fixed "
       "cost can make it slower than one thread."},
      {kBeyondShare,
       ">999   a share of 1000 % or more: the reference was slowed far more "
       "than the kernel (the JSON gives it)."},
      {kBelowSpeedup,
       "<0.001 a speedup under 0.001: over 1000 times sum's time, the "
       "threads' start on a small array."},
      {kNoise,
       ">100   in +/-%: an interval wider than its median either side, so "
       "that point's figures are noise."},
      {kLeftDecided,
       "d      after +/-%: the kernel left the rounds there once every lesson "
       "it takes part in was decided, short of the target: its lessons "
       "needed no more rounds; its own figures are as wide as the +/-%, and "
       "of the rounds it ran in (the references' rows are of all the cell's "
       "rounds, so its GB/s over their ceiling need not be its % ceiling)."},
  };
  const char* gap = "\n";
  for (const auto& [mark, note] : notes) {
    if ((marks & mark) == 0) continue;
    out << gap;
    gap = "";
    write_mark_note(out, note, 7, width);
  }
}

// Where the host took CPU time from the cells (a guest's steal): what the
// reference rows' column means, and the whole run's share. Bare metal
// counts none and says nothing.
void write_steal_note(std::ostream& out, const sweep_outcome& o,
                      std::size_t width) {
  if (o.steal.steal_seconds <= 0.0) return;
  out << "\n"
      << wrapped_text("steal %: of the cell's CPUs' time over its rounds, "
                      "taken by the host (/proc/stat). Over the whole run: " +
                          steal_text(o.steal.share(), o.steal_cpus) + ".",
                      width);
}

// The last thing the table says, after every block.
void write_closing_notes(std::ostream& out, std::size_t width) {
  out << "\n"
      << wrapped_text("parsum-sweep --explain says what each column means "
                      "and what good and bad values look like.",
                      width);
}

}  // namespace

void write_table(std::ostream& out, const sweep_outcome& o, std::size_t width) {
  write_legend(out, width);
  const point_columns columns = columns_of(point_fields(), o.sizes.size() > 1);
  text_table points(columns.keys);
  const unsigned marks = add_point_rows(points, o, columns);
  points.print(out, width);
  out << '\n';
  text_table references(o.sizes.size() > 1 ? 3 : 2);
  add_reference_rows(references, o);
  references.print(out, width);
  write_steal_note(out, o, width);
  write_marks(out, marks, width);
  if (!o.costs.empty()) write_cost_table(out, o, width);
  if (o.plan.counters.on) write_counters_table(out, o, width);
  write_closing_notes(out, width);
  write_findings_text(out, o);
}

}  // namespace parsum

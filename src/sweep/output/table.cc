#include <algorithm>
#include <array>
#include <iomanip>
#include <string>
#include <vector>

#include "parsum/sweep/output/output.h"
#include "parsum/work/data_set.h"
#include "sweep/output/common.h"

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

// The cost model after the sweep: what each kernel pays per call and per
// byte, and from which size it pays for itself.
void write_cost_table(std::ostream& out, const sweep_outcome& o) {
  out << "\nCost per call t(n) = t0 + bytes / B. t0: the fixed cost, fitted "
         "over the in-cache\nsizes [interval from the fits through the "
         "interval ends]; direct: the time\nper call on 1024 elements; start: "
         "the start part of the design limit at that\ncount, for the kernels "
         "that start their threads in every call. B: the\nbandwidth fitted "
         "over the memory sizes. Break-even: the smallest size from\nwhich "
         "the kernel beats the sequential sum with its whole speedup "
         "interval;\nmodel: where the two fitted lines cross (extrapolated: "
         "beyond the largest size\nmeasured). - : at one thread, where a "
         "kernel can only tie the sequential sum or\nlose; for the model "
         "also without a memory-sized array, whose B it needs.\n\n";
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
           fixed(c.fit.residual_percent, 1), break_even_text(c),
           crossing_text(c)});
  }
  t.print(out);
}

std::string figure_text(const counter_figure& f, int digits, bool& scaled) {
  if (!f.valid) return "-";
  scaled |= f.scaled;
  return fixed(f.value, digits) + (f.scaled ? "*" : "");
}

// The event counts, only with --counters: per kernel and count the
// figures a user reads the kernels' behaviour from.
void write_counters_table(std::ostream& out, const sweep_outcome& o) {
  const counter_setup& c = o.counting;
  out << "\nCounters (" << scope_name(c.scope) << " scope: "
      << (c.scope == count_scope::cpu
              ? "everything on the threads' CPUs"
              : "every thread of this process")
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
  bool scaled = false;
  for (std::size_t k = 0; k < o.kernels.size(); ++k) {
    if (k > 0) t.gap();
    for (const sweep_point* p : o.points_of(o.kernels[k])) {
      std::vector<std::string> cells{std::string(p->kernel),
                                     std::to_string(p->threads)};
      if (sizes) cells.push_back(byte_text(bytes_of(p->elements)));
      const counter_figures& f = p->counters;
      const std::array<std::pair<const char*, int>, 8> shown{{
          {"instructions_per_element", 3},
          {"ipc", 2},
          {"cycles_per_element", 3},
          {"l1d_misses_per_line", 3},
          {"transfers_per_line", 4},
          {"context_switches_per_call", 2},
          {"migrations_per_call", 2},
          {"page_faults_per_call", 2},
      }};
      for (const auto& [name, digits] : shown) {
        cells.push_back(figure_text(metric_figure(f, name), digits, scaled));
      }
      cells.push_back(p->counting_overhead.n == 0
                          ? "-"
                          : fixed(p->counting_overhead.median, 3) + "x");
      t.row(std::move(cells));
    }
  }
  t.print(out);
  out << "\n- not counted here";
  if (scaled) out << "; * scaled for multiplexing (time enabled over running)";
  out << ".\n";
}

}  // namespace

void write_table(std::ostream& out, const sweep_outcome& o) {
  const bool sizes = o.sizes.size() > 1;
  out << "Figures are medians over paired rounds; [low, high] is their 95 % "
         "confidence\ninterval (distribution-free, from binomial order "
         "statistics). Per round, % ceiling\nis the read reference's time "
         "over the kernel's, % static the static-division\nread's (the "
         "kernels' own block division with the reference's loop), % design\n"
         "the design skeleton's: the kernel's own design run with the "
         "fastest loop\n(its threads started, placed, divided and combined "
         "as the kernel does, with\nthe reference's loop; for an OpenMP "
         "kernel of static blocks, the static read),\nand speedup the "
         "sequential sum's. start us: T threads started and joined,\n"
         "doing nothing.\nGB/s is bytes read "
         "over the median time per call, GB = 10^9 bytes.\n\n";
  auto lead = [&](std::string first, std::uint32_t threads,
                  std::uint64_t elements, std::string regime,
                  std::uint32_t rounds, double median, double rate) {
    std::vector<std::string> cells{std::move(first), std::to_string(threads)};
    if (sizes) {
      cells.push_back(byte_text(bytes_of(elements)));
      cells.push_back(std::move(regime));
    }
    cells.push_back(std::to_string(rounds));
    cells.push_back(time_text(median));
    cells.push_back(fixed(rate, 1));
    return cells;
  };
  text_table t;
  std::vector<std::string> head{"kernel", "T"};
  if (sizes) head.insert(head.end(), {"size", "regime"});
  head.insert(head.end(), {"rounds", "median", "GB/s", "% ceiling", "% static",
                           "% design", "speedup", "+/-%"});
  t.row(head);
  bool short_intervals = false;
  bool ceiling_left_out = false;
  for (std::size_t k = 0; k < o.kernels.size(); ++k) {
    if (k > 0) t.gap();
    for (const sweep_point* p : o.points_of(o.kernels[k])) {
      std::vector<std::string> cells =
          lead(std::string(p->kernel), p->threads, p->elements,
               regime_name(p->data_regime), p->rounds, p->summary.median,
               p->gb_per_s);
      cells.push_back(p->ceiling_applies
                          ? with_interval(p->ceiling_share, 100.0, 1)
                          : "n/a");
      cells.push_back(with_interval(p->static_share, 100.0, 1));
      cells.push_back(p->design_applies
                          ? with_interval(p->design_share, 100.0, 1)
                          : "-");
      cells.push_back(with_interval(p->speedup, 1.0, 2));
      cells.push_back(fixed(p->precision_percent, 1));
      t.row(std::move(cells));
      short_intervals |= p->ceiling_share.confidence < 0.95 ||
                         p->speedup.confidence < 0.95;
      ceiling_left_out |= !p->ceiling_applies;
    }
  }
  t.gap();
  std::vector<std::string> reference_head{"read reference", "T"};
  if (sizes) reference_head.insert(reference_head.end(), {"size", ""});
  reference_head.insert(reference_head.end(),
                        {"rounds", "median", "GB/s", "static GB/s",
                         "start us", "cpus"});
  t.row(reference_head);
  for (const sweep_cell& c : o.cells) {
    if (c.probe) continue;
    std::vector<std::string> cells = lead("", c.threads, c.elements, "",
                                          c.rounds, c.reference_summary.median,
                                          c.ceiling_gb_per_s);
    cells.push_back(fixed(c.static_gb_per_s, 1));
    cells.push_back(micros(c.thread_start_time.median));
    cells.push_back(c.cpus.empty() ? "unpinned" : cpu_list_text(c.cpus));
    t.row(std::move(cells));
  }
  t.print(out);
  if (short_intervals) {
    out << "\n* fewer than 6 rounds: the interval is the range of the rounds, "
           "at a confidence\n  below 95 % (the JSON gives it).\n";
  }
  if (ceiling_left_out) out << "\nn/a: " << kCeilingInCache << ".\n";
  if (!o.costs.empty()) write_cost_table(out, o);
  if (o.plan.counters.on) write_counters_table(out, o);
}

}  // namespace parsum

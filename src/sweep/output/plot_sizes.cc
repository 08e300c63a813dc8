#include <algorithm>
#include <fstream>
#include <utility>
#include <vector>

#include "parsum/common/files.h"
#include "parsum/sweep/output/output.h"
#include "parsum/work/data_set.h"
#include "sweep/output/plot_parts.h"

namespace parsum {
namespace {

// Up to four thread counts: the smallest, the largest, and evenly between.
std::vector<std::uint32_t> panel_counts(const sweep_plan& plan) {
  const std::vector<std::uint32_t>& all = plan.threads;
  if (all.size() <= 4) return all;
  std::vector<std::uint32_t> chosen;
  for (std::size_t i = 0; i < 4; ++i) {
    chosen.push_back(all[i * (all.size() - 1) / 3]);
  }
  return chosen;
}

std::uint64_t llc_bytes_at(const sweep_outcome& o, std::uint32_t threads) {
  for (const sweep_cell& c : o.cells) {
    if (c.threads == threads) return c.llc_bytes;
  }
  return 0;
}

// Where the regimes change at this count: each thread's share fits in its
// L1d or L2, or all of it in the L3 the CPUs in use share. A size of 0 is
// no line (an unknown cache, or the one-domain L3 when it is the one in
// use).
std::vector<std::pair<const char*, double>> cache_lines(const sweep_outcome& o,
                                                        std::uint32_t threads) {
  const auto in_use = static_cast<double>(llc_bytes_at(o, threads));
  const auto one_domain = static_cast<double>(o.caches.l3);
  return {
      {"L1d x T", static_cast<double>(o.caches.l1d) * threads},
      {"L2 x T", static_cast<double>(o.caches.l2) * threads},
      {"L3 in use", in_use},
      {"L3 (one domain)", one_domain == in_use ? 0.0 : one_domain},
  };
}

// Two neighbouring sizes more than this factor apart, with a cache line
// between them, are not joined: the straight line would claim a smooth
// change across a cache boundary that no size measured.
constexpr double kWidestJoin = 4.0;

bool joined(double from, double to,
            const std::vector<std::pair<const char*, double>>& lines) {
  if (to <= from * kWidestJoin) return true;
  return std::none_of(lines.begin(), lines.end(), [&](const auto& line) {
    return line.second > from && line.second < to;
  });
}

// Block (panel * kernels + k) holds kernel k at that panel's count; then
// one block per panel of break-even marks. A blank line within a block
// breaks its curve where two sizes are not joined.
void write_size_data(std::ostream& data, const sweep_outcome& o,
                     const std::vector<std::uint32_t>& panels) {
  for (const std::uint32_t threads : panels) {
    const auto lines = cache_lines(o, threads);
    for (const std::string_view kernel : o.kernels) {
      data << "# " << kernel << " at " << threads_text(threads)
           << "\n# bytes gb_per_s low high\n";
      double previous = 0.0;
      for (const sweep_point* p : o.points_of(kernel)) {
        if (p->threads != threads) continue;
        const auto bytes = static_cast<double>(bytes_of(p->elements));
        if (previous > 0.0 && !joined(previous, bytes, lines)) data << '\n';
        previous = bytes;
        data << bytes_of(p->elements) << ' ' << p->rate.median << ' '
             << p->rate.low << ' ' << p->rate.high << '\n';
      }
      data << "\n\n";
    }
  }
  for (const std::uint32_t threads : panels) {
    data << "# break-even sizes at " << threads_text(threads)
         << "\n# bytes gb_per_s\n";
    for (const cost_summary& c : o.costs) {
      if (c.threads != threads || !c.break_even_applies ||
          c.measured.what == break_even::kind::never) {
        continue;
      }
      for (const sweep_point* p : o.points_of(c.kernel)) {
        if (p->threads == threads && p->elements == c.measured.elements) {
          data << bytes_of(p->elements) << ' ' << p->gb_per_s << '\n';
        }
      }
    }
    // Below the panel (y < 0), so never drawn: a block without a point
    // would not count as one, and the blocks after it would shift.
    data << bytes_of(o.sizes.front()) << " -1\n\n\n";
  }
}

void write_cache_lines(std::ostream& script, const sweep_outcome& o,
                       std::uint32_t threads, double low, double high) {
  for (const auto& [label, bytes] : cache_lines(o, threads)) {
    // gnuplot draws a label outside the range at the panel's edge.
    if (bytes <= 0.0 || bytes < low || bytes > high) continue;
    script << "set arrow from " << bytes << ", graph 0 to " << bytes
           << ", graph 1 nohead dashtype 3 lc 'gray40'\n"
           << "set label '" << label << "' at " << bytes
           << ", graph 0.97 rotate by 90 right offset -0.6,0 "
              "font ',8' textcolor 'gray30'\n";
  }
}

// A tic every factor of 16 from the smallest size, labelled in bytes.
std::string size_tics(const sweep_outcome& o) {
  std::string xtics;
  for (std::uint64_t bytes = bytes_of(o.sizes.front());
       bytes <= bytes_of(o.sizes.back()); bytes *= 16) {
    xtics += (xtics.empty() ? "" : ", ") + std::string("'") +
             byte_text(bytes) + "' " + std::to_string(bytes);
  }
  return xtics;
}

// The circles are explained only in a panel that has one.
bool has_break_even(const sweep_outcome& o, std::uint32_t threads) {
  return std::any_of(
      o.costs.begin(), o.costs.end(), [threads](const cost_summary& c) {
        return c.threads == threads && c.break_even_applies &&
               c.measured.what != break_even::kind::never;
      });
}

}  // namespace

// GB/s against size: a panel per chosen thread count, a curve per kernel,
// the cache sizes as vertical lines and each kernel's break-even size
// marked on its curve. The legend is drawn once, below the first panel.
bool write_size_plot(const plot_files& files, const sweep_outcome& o,
                     std::string& error) {
  const std::vector<std::string_view>& names = o.kernels;
  const std::vector<std::uint32_t> panels = panel_counts(o.plan);
  std::ofstream data(files.data);
  write_size_data(data, o, panels);
  if (!close_written(data, files.data, error)) return false;
  const std::string xtics = size_tics(o);
  // Three panels side by side rather than a 2 x 2 grid with one empty.
  const std::size_t rows = panels.size() == 4 ? 2 : 1;
  const std::size_t columns = panels.size() == 4 ? 2 : panels.size();
  const double low = static_cast<double>(bytes_of(o.sizes.front())) / 1.5;
  const double high = static_cast<double>(bytes_of(o.sizes.back())) * 1.5;
  std::ofstream script(files.script);
  script << "# Renders a parsum-sweep size plot: gnuplot -c THIS_FILE DATA "
            "IMAGE TITLE\n"
         << terminal_commands(columns == 1 ? 800 : 650 * static_cast<int>(columns),
                              rows == 2 ? 1100 : 700)
         << "set output ARG2\n"
         << "set multiplot layout " << rows << ',' << columns
         << " title ARG3\n"
            // One legend for all panels, below them: every panel keeps
            // the same room for it, so that all are drawn alike.
            "set bmargin 8\n"
            "set key at screen 0.5, screen 0.01 center bottom horizontal "
            "maxrows 2 samplen 2 font ',9'\n"
            "set grid\n"
            "set logscale x 2\n"
         << "set xrange [" << low << ':' << high << "]\n"
         << "set xtics (" << xtics << ")\n"
         << "set xlabel 'array size'\n"
            "set ylabel 'GB/s (10^9 bytes, from the median time, 95 % CI)'\n"
            "set yrange [0:*]\n";
  for (std::size_t panel = 0; panel < panels.size(); ++panel) {
    const std::uint32_t threads = panels[panel];
    script << "unset arrow\nunset label\n";
    if (panel == 1) script << "unset key\n";
    write_cache_lines(script, o, threads, low, high);
    const bool circles = has_break_even(o, threads);
    script << "set title '" << threads << " thread"
           << (threads == 1 ? "" : "s")
           << (circles ? "; open circles: break-even size, from where the "
                         "kernel beats sum"
                       : "")
           << "'\nplot ";
    for (std::size_t k = 0; k < names.size(); ++k) {
      script << "ARG1 index " << panel * names.size() + k
             << " using 1:2:3:4 with yerrorlines " << curve_style(names[k])
             << " title '" << names[k] << "', ";
    }
    script << "ARG1 index " << panels.size() * names.size() + panel
           << " using 1:2 with points pt 6 ps 2.5 lc 'black' notitle\n";
  }
  script << "unset multiplot\n";
  return close_written(script, files.script, error);
}

}  // namespace parsum

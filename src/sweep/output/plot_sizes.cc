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
// between them, are joined by a dotted line only: a solid one would claim
// a smooth change across a cache boundary that no size measured, and no
// line at all left a sweep of sizes 16x apart as isolated points.
constexpr double kWidestJoin = 4.0;

bool joined(double from, double to,
            const std::vector<std::pair<const char*, double>>& lines) {
  if (to <= from * kWidestJoin) return true;
  return std::none_of(lines.begin(), lines.end(), [&](const auto& line) {
    return line.second > from && line.second < to;
  });
}

// Below every panel (y < 0), so never drawn: a block without a point
// would not count as one, and the blocks after it would shift.
void write_hidden_point(std::ostream& data, const sweep_outcome& o) {
  data << bytes_of(o.sizes.front()) << " -1 -1 -1\n";
}

// Two blocks per kernel at a count: its points, a blank line breaking the
// solid curve where two sizes are not joined; then those pairs of sizes
// alone, each pair its own segment, for the dotted line across the gap.
void write_kernel_blocks(std::ostream& data, const sweep_outcome& o,
                         std::string_view kernel, std::uint32_t threads) {
  const auto lines = cache_lines(o, threads);
  std::vector<const sweep_point*> at;
  for (const sweep_point* p : o.points_of(kernel)) {
    if (p->threads == threads) at.push_back(p);
  }
  auto row = [&data](const sweep_point& p) {
    data << bytes_of(p.elements) << ' ' << p.rate.median << ' '
         << p.rate.low << ' ' << p.rate.high << '\n';
  };
  auto apart = [&](std::size_t i) {
    return !joined(static_cast<double>(bytes_of(at[i - 1]->elements)),
                   static_cast<double>(bytes_of(at[i]->elements)), lines);
  };
  data << "# " << kernel << " at " << threads_text(threads)
       << "\n# bytes gb_per_s low high\n";
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (i > 0 && apart(i)) data << '\n';
    row(*at[i]);
  }
  if (at.empty()) write_hidden_point(data, o);
  // Named so that a reader of the file that takes "# KERNEL at T" for a
  // curve's block sees this one as no kernel's, as the break-even blocks.
  data << "\n\n# dotted joins of " << kernel << " at "
       << threads_text(threads) << "\n";
  write_hidden_point(data, o);
  for (std::size_t i = 1; i < at.size(); ++i) {
    if (!apart(i)) continue;
    data << '\n';
    row(*at[i - 1]);
    row(*at[i]);
  }
  data << "\n\n";
}

// Blocks 2 * (panel * kernels + k) and the one after it hold kernel k at
// that panel's count; then one block per panel of break-even marks.
void write_size_data(std::ostream& data, const sweep_outcome& o,
                     const std::vector<std::uint32_t>& panels) {
  for (const std::uint32_t threads : panels) {
    for (const std::string_view kernel : o.kernels) {
      write_kernel_blocks(data, o, kernel, threads);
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
              "textcolor 'gray30'\n";
  }
}

// Tics labelled in bytes: at each size measured where they are few (the
// default's four), so that every point has its label; else every factor
// of 16 from the smallest, and the largest, the size parsum measures,
// which a factor of 16 from 512 KiB stepped over.
std::string size_tics(const sweep_outcome& o) {
  constexpr std::size_t kLabelEverySize = 6;
  std::vector<std::uint64_t> at;
  if (o.sizes.size() <= kLabelEverySize) {
    for (const std::uint64_t n : o.sizes) at.push_back(bytes_of(n));
  } else {
    for (std::uint64_t bytes = bytes_of(o.sizes.front());
         bytes <= bytes_of(o.sizes.back()); bytes *= 16) {
      at.push_back(bytes);
    }
    if (at.back() * 4 <= bytes_of(o.sizes.back())) {
      at.push_back(bytes_of(o.sizes.back()));
    }
  }
  std::string xtics;
  for (const std::uint64_t bytes : at) {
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

// At most two panels across, so that the picture stays 1200 pixels wide
// and its text readable where a page shows it in one column; three panels
// take a 2 x 2 grid whose fourth cell holds the legend.
plot_grid size_plot_grid(std::size_t panels, std::size_t kernels) {
  plot_grid grid;
  grid.rows = panels > 2 ? 2 : 1;
  grid.columns = panels == 1 ? 1 : 2;
  // One panel takes 1000: at 800 the legend of ten kernels needed more
  // rows than its strip holds.
  grid.width = grid.columns == 1 ? 1000 : 1200;
  grid.height = grid.rows == 2 ? 1200 : 780;
  grid.legend_in_last_cell = panels == 3;
  grid.legend_entries = kernels + 1;
  return grid;
}

void write_size_legend(std::ostream& script, const sweep_outcome& o,
                       const plot_grid& grid) {
  script << legend_panel_commands(grid) << "plot -1 notitle";
  for (const std::string_view kernel : o.kernels) {
    script << kernel_legend_entry(kernel);
  }
  script << ", NaN with lines dt 3 lc '#444444' title 'dotted: across a "
            "cache size'\n";
}

// The curves of one panel: each kernel's solid curve, its dotted joins,
// and the break-even circles.
void write_size_panel(std::ostream& script, const sweep_outcome& o,
                      std::size_t panel, std::size_t panels) {
  const std::vector<std::string_view>& names = o.kernels;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::size_t block = 2 * (panel * names.size() + k);
    const std::string style = curve_style(names[k]);
    script << "ARG1 index " << block << " using 1:2:3:4 with yerrorlines "
           << style << " notitle, ARG1 index " << block + 1
           << " using 1:2 with lines " << style.substr(0, style.find(" pt "))
           << " dt 3 notitle, ";
  }
  script << "ARG1 index " << 2 * panels * names.size() + panel
         << " using 1:2 with points pt 6 ps 2.5 lc 'black' notitle\n";
}

}  // namespace

// GB/s against size: a panel per chosen thread count, a curve per kernel,
// the cache sizes as vertical lines and each kernel's break-even size
// marked on its curve. The legend is drawn once, for all panels.
bool write_size_plot(const plot_files& files, const sweep_outcome& o,
                     std::string& error) {
  const std::vector<std::uint32_t> panels = panel_counts(o.plan);
  const plot_grid grid = size_plot_grid(panels.size(), o.kernels.size());
  std::ofstream data(files.data);
  write_size_data(data, o, panels);
  if (!close_written(data, files.data, error)) return false;
  const std::string xtics = size_tics(o);
  const double low = static_cast<double>(bytes_of(o.sizes.front())) / 1.5;
  const double high = static_cast<double>(bytes_of(o.sizes.back())) * 1.5;
  std::ofstream script(files.script);
  script << "# Renders a parsum-sweep size plot: gnuplot -c THIS_FILE DATA "
            "IMAGE TITLE\n"
         << grid_commands(grid) << "set grid\n"
            "set logscale x 2\n"
         << "set xrange [" << low << ':' << high << "]\n"
         << "set xtics (" << xtics << ")\n"
         << "set xlabel 'array size'\n"
            "set ylabel 'GB/s (10^9 bytes, from the median time, 95 % CI)'\n"
            "set yrange [0:*]\n";
  for (std::size_t panel = 0; panel < panels.size(); ++panel) {
    const std::uint32_t threads = panels[panel];
    script << "unset arrow\nunset label\n";
    write_cache_lines(script, o, threads, low, high);
    const bool circles = has_break_even(o, threads);
    script << "set title '" << threads << " thread"
           << (threads == 1 ? "" : "s")
           << (circles ? "; circles: break-even size (beats sum from there)"
                       : "")
           << "'\nplot ";
    write_size_panel(script, o, panel, panels.size());
  }
  write_size_legend(script, o, grid);
  script << "unset multiplot\n";
  return close_written(script, files.script, error);
}

}  // namespace parsum

#include <algorithm>
#include <cmath>
#include <fstream>

#include "parsum/common/files.h"
#include "parsum/sweep/output/plot.h"
#include "sweep/output/plot_parts.h"

namespace parsum {
namespace {

// The axes' reach: the highest speedup drawn (an interval's top, or the
// memory bound) and the largest count.
struct thread_plot_range {
  double top_speedup = 1.0;
  std::uint32_t top_threads = 1;
};

// The GB/s of a kernel's design skeleton (its own threads with the
// fastest loop), NaN where it has none: gnuplot leaves such points out.
median_interval skeleton_rate(const sweep_point& p) {
  median_interval rate;
  rate.median = rate.low = rate.high = std::nan("");
  if (p.skeleton.empty()) return rate;
  const median_interval time = median_with_interval(p.skeleton);
  const double bytes = 4.0 * static_cast<double>(p.elements);
  rate.median = bytes / time.median / 1e9;
  rate.low = bytes / time.high / 1e9;
  rate.high = bytes / time.low / 1e9;
  return rate;
}

bool has_skeleton(const sweep_outcome& o, std::string_view kernel) {
  const auto points = o.points_of(kernel);
  return std::any_of(points.begin(), points.end(),
                     [](const sweep_point* p) { return !p->skeleton.empty(); });
}

// One gnuplot data block per kernel (separated by two blank lines, so
// `index k` selects kernel k), then the references' block.
thread_plot_range write_thread_data(std::ostream& data,
                                    const sweep_outcome& o) {
  double top_speedup = 1.0;
  std::uint32_t top_threads = 1;
  for (const std::string_view kernel : o.kernels) {
    data << "# " << kernel
         << "\n# threads speedup low high gb_per_s low high "
            "skeleton_gb_per_s low high\n";
    for (const sweep_point* p : o.points_of(kernel)) {
      const median_interval skeleton = skeleton_rate(*p);
      data << p->threads << ' ' << p->speedup.median << ' ' << p->speedup.low
           << ' ' << p->speedup.high << ' ' << p->rate.median << ' '
           << p->rate.low << ' ' << p->rate.high << ' ' << skeleton.median
           << ' ' << skeleton.low << ' ' << skeleton.high << '\n';
      if (std::isfinite(p->speedup.high)) {
        top_speedup = std::max(top_speedup, p->speedup.high);
      }
      top_threads = std::max(top_threads, p->threads);
    }
    data << "\n\n";
  }
  // The memory bound is the reference's own speedup over the sequential
  // sum, taken per round like the kernels' speedups, so that a kernel at
  // the ceiling sits on it.
  data << "# read reference\n# threads gb_per_s low high memory_bound "
          "static_gb_per_s low high design_gb_per_s low high\n";
  for (const sweep_cell& c : o.cells) {
    if (c.probe) continue;
    data << c.threads << ' ' << c.reference_rate.median << ' '
         << c.reference_rate.low << ' ' << c.reference_rate.high << ' '
         << c.memory_bound.median << ' ' << c.static_rate.median << ' '
         << c.static_rate.low << ' ' << c.static_rate.high << ' '
         << c.design_rate.median << ' ' << c.design_rate.low << ' '
         << c.design_rate.high << '\n';
    if (std::isfinite(c.memory_bound.median)) {
      top_speedup = std::max(top_speedup, c.memory_bound.median);
    }
  }
  return {top_speedup, top_threads};
}

// The GB/s references, from data block `block`; the legend's panel names
// them.
void write_reference_curves(std::ostream& script, std::size_t block) {
  script << "ARG1 index " << block
         << " using 1:2:3:4 with yerrorlines dashtype 2 lw 2 lc 'black' "
            "pt 7 notitle, "
         // Solid and a mid grey, unlike the ceiling's dashed black: the two
         // lie close together and must be told apart at a glance.
         << "ARG1 index " << block
         << " using 1:6:7:8 with yerrorlines dashtype 1 lw 2 lc '#666666' "
            "pt 6 notitle";
}

// A kernel's colour and marker without its dash: its skeleton is dotted.
std::string colour_and_marker(std::string_view kernel) {
  const std::string style = curve_style(kernel);
  return style.substr(0, style.find(" dt "));
}

// Each thread-library kernel beside its design skeleton, dotted in its
// kernel's colour: what its own threads reach with the fastest loop.
void write_skeleton_panel(std::ostream& script, const sweep_outcome& o) {
  script << "set title 'Thread-library kernels beside their design "
            "skeletons (GB/s)'\n"
            "set ylabel 'GB/s'\nset yrange [0:*]\nplot ";
  for (std::size_t k = 0; k < o.kernels.size(); ++k) {
    if (!has_skeleton(o, o.kernels[k])) continue;
    script << "ARG1 index " << k << " using 1:5:6:7 with yerrorlines "
           << curve_style(o.kernels[k]) << " notitle, ARG1 index " << k
           << " using 1:8:9:10 with yerrorlines dashtype 3 lw 2 "
           << colour_and_marker(o.kernels[k]) << " notitle, ";
  }
  script << "ARG1 index " << o.kernels.size()
         << " using 1:6:7:8 with yerrorlines dashtype 1 lw 2 lc '#666666' "
            "pt 6 notitle\n";
}

// The legend, drawn once in a panel of its own: every kernel, the
// references and, where they are drawn, the skeletons.
void write_thread_legend(std::ostream& script, const sweep_outcome& o,
                         const plot_grid& grid, bool skeletons) {
  script << legend_panel_commands(grid) << "plot -1 notitle";
  for (const std::string_view kernel : o.kernels) {
    script << kernel_legend_entry(kernel);
  }
  script << ", NaN with lines dashtype 3 lw 2 lc 'black' "
            "title 'memory bound', "
            "NaN with lines dashtype 2 lc 'gray' title 'ideal', "
            "NaN with linespoints dashtype 2 lw 2 lc 'black' pt 7 "
            "title 'read reference', "
            "NaN with linespoints dashtype 1 lw 2 lc '#666666' pt 6 "
            "title 'static-division read'";
  if (skeletons) {
    script << ", NaN with lines dashtype 3 lw 2 lc '#444444' "
              "title 'design skeleton, dotted'";
  }
  script << '\n';
}

// Speedup and GB/s side by side; with the skeletons a third panel below
// and the legend beside it, else the legend below both: one legend of
// every kernel, references and skeletons in the GB/s panel held eighteen
// entries.
plot_grid thread_plot_grid(bool skeletons, std::size_t kernels) {
  plot_grid grid;
  grid.width = 1200;
  grid.height = skeletons ? 1150 : 760;
  grid.rows = skeletons ? 2 : 1;
  grid.columns = 2;
  grid.legend_in_last_cell = skeletons;
  grid.legend_entries = kernels + 4;
  return grid;
}

// Speedup and GB/s against threads, and with thread-library kernels their
// skeletons.
bool write_thread_plot(const plot_files& files, const sweep_outcome& o,
                       std::string& error) {
  const std::vector<std::string_view>& names = o.kernels;
  std::ofstream data(files.data);
  const thread_plot_range range = write_thread_data(data, o);
  if (!close_written(data, files.data, error)) return false;
  const bool skeletons = std::any_of(
      names.begin(), names.end(),
      [&o](std::string_view k) { return has_skeleton(o, k); });
  const plot_grid grid = thread_plot_grid(skeletons, names.size());

  std::string xtics;
  for (const std::uint32_t threads : o.plan.threads) {
    xtics += (xtics.empty() ? "" : ", ") + std::to_string(threads);
  }
  const double top = range.top_speedup * 1.1;
  std::ofstream script(files.script);
  script << "# Renders a parsum-sweep plot: gnuplot -c THIS_FILE DATA IMAGE "
            "TITLE\n"
         << grid_commands(grid) << "set grid\nset xlabel 'threads'\n"
         << "set logscale x 2\nset xrange [0.8:" << range.top_threads * 1.25
         << "]\nset xtics (" << xtics << ")\n"
         << "set yrange [0:" << top << "]\n"
         << "set title 'Speedup over the sequential sum (median of paired "
            "rounds, 95 % CI)'\n"
            "set ylabel 'speedup'\n"
            "plot ";
  auto kernel_curves = [&](int column) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      script << "ARG1 index " << k << " using 1:" << column << ':'
             << column + 1 << ':' << column + 2 << " with yerrorlines "
             << curve_style(names[k]) << " notitle, ";
    }
  };
  kernel_curves(2);
  // The ideal ends below the panel's top rather than running off it:
  // with many threads it climbs far past every speedup measured.
  script << "ARG1 index " << names.size()
         << " using 1:5 with lines dashtype 3 lw 2 lc 'black' notitle, "
            "(x <= "
         << top * 0.98
         << " ? x : NaN) with lines dashtype 2 lc 'gray' notitle\n"
            "set title 'Read bandwidth, GB = 10^9 bytes (median time, 95 % "
            "CI)'\n"
            "set ylabel 'GB/s'\n"
            "set yrange [0:*]\n"
            "plot ";
  kernel_curves(5);
  write_reference_curves(script, names.size());
  script << '\n';
  if (skeletons) write_skeleton_panel(script, o);
  write_thread_legend(script, o, grid, skeletons);
  script << "unset multiplot\n";
  return close_written(script, files.script, error);
}

}  // namespace

bool write_plot_inputs(const plot_files& files, const sweep_outcome& outcome,
                       std::string& error) {
  return outcome.sizes.size() > 1 ? write_size_plot(files, outcome, error)
                                  : write_thread_plot(files, outcome, error);
}

}  // namespace parsum

#include "parsum/plot/counters_plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "parsum/common/files.h"
#include "parsum/counters/counter_figures.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

// The kernels whose lines tell false sharing and the division apart: the
// same OpenMP team, by blocks, round-robin on padded slots, round-robin on
// adjacent ones.
constexpr std::array<std::string_view, 3> kSharingKernels{
    "sum_par", "sum_par_rr", "sum_par_rr_no_cache"};

std::uint64_t largest_size(const saved_sweep& s) {
  return s.file.settings.sizes.empty() ? 0 : s.file.settings.sizes.back();
}

std::uint64_t smallest_size(const saved_sweep& s) {
  return s.file.settings.sizes.empty() ? 0 : s.file.settings.sizes.front();
}

// A point's figure is disturbed where the file says so, or, in a file
// written before it did, where its counting overhead says so.
bool disturbed(const sweep_file_counters& c) {
  if (c.disturbed >= 0) return c.disturbed == 1;
  return std::isfinite(c.overhead) && disturbed_by_counting(c.overhead);
}

void write_value(std::ostream& data, double v) {
  if (std::isfinite(v)) {
    data << v;
  } else {
    data << "NaN";
  }
}

// The file's points of `kernel` at `size`, as indices into its points.
std::vector<std::size_t> points_at(const saved_sweep& s,
                                   std::string_view kernel,
                                   std::uint64_t size) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < s.file.points.size(); ++i) {
    const sweep_file_point& p = s.file.points[i];
    if (p.kernel == kernel && p.elements == size) at.push_back(i);
  }
  return at;
}

// Whether some IPC of `kernel` at `size` is drawn disturbed (or not).
bool any_ipc(const saved_sweep& s, std::string_view kernel, std::uint64_t size,
             bool is_disturbed) {
  for (const std::size_t i : points_at(s, kernel, size)) {
    const sweep_file_counters& c = s.file.points[i].counters;
    if (disturbed(c) == is_disturbed && std::isfinite(c.metric("ipc"))) {
      return true;
    }
  }
  return false;
}

// Block (panel * kernels + k) holds kernel k of the plan, panel 0 at the
// largest size and panel 1 at the smallest: threads, transfers per line,
// L1D misses per line, IPC where undisturbed, IPC where disturbed.
void write_counter_data(std::ostream& data, const saved_sweep& s) {
  for (const std::uint64_t size : {largest_size(s), smallest_size(s)}) {
    for (const std::string& kernel : s.file.settings.kernels) {
      data << "# " << kernel << " at " << size << " elements\n"
           << "# threads transfers_per_line l1d_misses_per_line ipc "
              "ipc_disturbed\n";
      for (const std::size_t i : points_at(s, kernel, size)) {
        const sweep_file_counters& c = s.file.points[i].counters;
        const bool off = disturbed(c);
        const double ipc = c.metric("ipc");
        data << s.file.points[i].threads << ' ';
        write_value(data, c.metric("transfers_per_line"));
        data << ' ';
        write_value(data, c.metric("l1d_misses_per_line"));
        data << ' ';
        write_value(data, off ? kAbsentFigure : ipc);
        data << ' ';
        write_value(data, off ? ipc : kAbsentFigure);
        data << '\n';
      }
      data << "\n\n";
    }
  }
}

std::string colour_of(std::string_view kernel) {
  const std::string style = curve_style(kernel);
  return style.substr(0, style.find(" pt "));
}

std::size_t index_of(const saved_sweep& s, std::string_view kernel) {
  const auto& k = s.file.settings.kernels;
  return static_cast<std::size_t>(std::find(k.begin(), k.end(), kernel) -
                                  k.begin());
}

void write_sharing_panel(std::ostream& script, const saved_sweep& s,
                         int column, const std::string& title,
                         const char* ylabel) {
  script << "set title '" << title << "'\nset ylabel '" << ylabel
         << "'\nset logscale y 10\nset format y '%g'\nset yrange [*:*]\n"
            "set key top left\nplot ";
  bool any = false;
  for (const std::string_view kernel : kSharingKernels) {
    const std::size_t k = index_of(s, kernel);
    if (k == s.file.settings.kernels.size() ||
        points_at(s, kernel, largest_size(s)).empty()) {
      continue;
    }
    script << (any ? ", " : "") << "ARG1 index " << k << " using 1:" << column
           << " with linespoints lw 2 " << curve_style(kernel) << " title '"
           << kernel << "'";
    any = true;
  }
  // Nothing of theirs in the file: an empty panel.
  if (!any) script << "1/0 notitle";
  script << "\nunset logscale y\n";
}

// IPC per kernel at `size`; `panel` selects the data blocks. The legend
// is drawn once, outside the last panel.
void write_ipc_panel(std::ostream& script, const saved_sweep& s,
                     std::size_t panel, std::uint64_t size, bool legend) {
  // A title short enough for half the picture's width, and a legend in a
  // right margin of its own, right-aligned short of the picture's edge:
  // placed "outside right", gnuplot underestimated its width and cut it.
  script << "set title 'IPC at " << byte_text(bytes_of(size))
         << " (circles: counted > " << kDisturbedOverhead
         << "x timed)'\nset ylabel 'instructions per cycle'\n"
            "set yrange [0:*]\n"
         << (legend ? "set rmargin 26\nset key at screen 0.96, graph 1 "
                      "right top vertical\n"
                    : "unset key\n")
         << "plot ";
  const std::size_t kernels = s.file.settings.kernels.size();
  bool first = true;
  for (std::size_t k = 0; k < kernels; ++k) {
    const std::string& kernel = s.file.settings.kernels[k];
    if (points_at(s, kernel, size).empty()) continue;
    const std::size_t block = panel * kernels + k;
    const bool steady = any_ipc(s, kernel, size, false);
    const bool off = any_ipc(s, kernel, size, true);
    if (!steady && !off) continue;
    // A kernel whose every figure is disturbed keeps its legend entry on
    // the open circles.
    const std::string title = "title '" + kernel + "'";
    if (steady) {
      script << (first ? "" : ", ") << "ARG1 index " << block
             << " using 1:4 with linespoints lw 2 " << curve_style(kernel)
             << ' ' << title;
      first = false;
    }
    if (off) {
      script << (first ? "" : ", ") << "ARG1 index " << block
             << " using 1:5 with points pt 6 ps 1.8 lw 2 " << colour_of(kernel)
             << ' ' << (steady ? std::string("notitle") : title);
      first = false;
    }
  }
  if (first) script << "1/0 notitle";
  script << "\n";
}

}  // namespace

bool has_counter_figures(const saved_sweep& s) {
  if (!s.file.counted) return false;
  return std::any_of(s.file.points.begin(), s.file.points.end(),
                     [](const sweep_file_point& p) {
                       const sweep_file_counters& c = p.counters;
                       return std::isfinite(c.metric("transfers_per_line")) ||
                              std::isfinite(c.metric("l1d_misses_per_line")) ||
                              std::isfinite(c.metric("ipc"));
                     });
}

std::string counters_plot_title(const saved_sweep& s) {
  return "Counters of " +
         std::filesystem::path(s.path).filename().string() + ": " +
         s.machine + " | " +
         (s.file.scope.empty() ? "thread" : s.file.scope) + " scope";
}

bool write_counters_plot_inputs(const plot_files& files, const saved_sweep& s,
                                std::string& error) {
  std::ofstream data(files.data);
  write_counter_data(data, s);
  if (!close_written(data, files.data, error)) return false;
  std::string xtics;
  for (const std::uint32_t threads : s.file.settings.threads) {
    xtics += (xtics.empty() ? "" : ", ") + std::to_string(threads);
  }
  const std::uint32_t top =
      s.file.settings.threads.empty() ? 1 : s.file.settings.threads.back();
  std::ofstream script(files.script);
  script << "# Renders a parsum-sweep counters plot: gnuplot -c THIS_FILE "
            "DATA IMAGE TITLE\n"
         // 1200 pixels wide in the terminal's font: the page shows it at
         // that width, and its text stays 11 px or more there.
         << terminal_commands(1200, 1000) << "set output ARG2\n"
         << "set datafile missing 'NaN'\n"
            "set multiplot layout 2,2 title ARG3\n"
            "set key samplen 3\n"
            "set grid\n"
            "set xlabel 'threads'\n"
            "set logscale x 2\n"
         << "set xrange [0.8:" << top * 1.25 << "]\n"
         << "set xtics (" << xtics << ")\n";
  const std::string at = " at " + byte_text(bytes_of(largest_size(s)));
  write_sharing_panel(script, s, 2,
                      "Lines taken from another core per line read" + at,
                      "transfers / line");
  write_sharing_panel(script, s, 3, "L1D misses per 64-byte line read" + at,
                      "L1D misses / line");
  write_ipc_panel(script, s, 0, largest_size(s), false);
  write_ipc_panel(script, s, 1, smallest_size(s), true);
  script << "unset multiplot\n";
  return close_written(script, files.script, error);
}

}  // namespace parsum

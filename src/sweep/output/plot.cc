#include <algorithm>
#include <sstream>

#include "parsum/kernels/production.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/work/data_set.h"
#include "sweep/output/plot_parts.h"
#include "sweep/output/text.h"

namespace parsum {
namespace {

// Okabe-Ito's hues (colour-blind safe) without its yellow, too pale on
// white, nor its black, the references'. Ten kernels share five hues as
// solid and dashed lines, each with a marker of its own: a hue is never
// held by two solid curves, and the two of one hue are kernels whose
// curves lie apart (the sequential sum and the mutex kernel, the false
// sharing kernel and omp_simd, ...). The light and the dark blue are one
// hue to the eye: the sky blue is only dashed. Rows in the catalogue's
// order: a kernel looks alike in every plot.
struct kernel_look {
  const char* colour;
  int dash;
  int marker;
};
// Open circles (6) mark break-even sizes and disturbed figures: no kernel
// has them.
constexpr kernel_look kLooks[] = {
    {"#E69F00", 1, 1},   // sum: orange
    {"#0072B2", 1, 2},   // sum_par: blue
    {"#009E73", 1, 3},   // sum_par_rr: bluish green
    {"#D55E00", 1, 4},   // sum_par_rr_no_cache: vermillion
    {"#CC79A7", 1, 5},   // sum_loc_cpp: reddish purple
    {"#56B4E9", 2, 7},   // sum_cpp_bar: sky blue, dashed
    {"#E69F00", 2, 8},   // sum_cpp_mtx
    {"#D55E00", 2, 9},   // omp_simd
    {"#009E73", 2, 10},  // std_reduce
    {"#CC79A7", 2, 12},  // tbb_reduce
};

}  // namespace

std::string curve_style(std::string_view kernel) {
  // A kernel's place in the catalogue, not in this run's list: one kernel
  // looks alike in every plot.
  const auto all = kernel_catalogue();
  const named_kernel* found = find_kernel(kernel);
  const auto k = found == nullptr ? all.size()
                                  : static_cast<std::size_t>(found - all.data());
  const kernel_look& look = kLooks[k % std::size(kLooks)];
  return "lc rgb '" + std::string(look.colour) + "' pt " +
         std::to_string(look.marker) + " dt " + std::to_string(look.dash);
}

namespace {

// Room, in pixels, for what lies outside a panel's axes: the picture's
// title and a panel's above it; the tic labels and the axis label left of
// it and below it.
constexpr double kTop = 84, kLeft = 78, kRight = 24, kBelow = 58;

// The strip below the grid, as many rows of entries high as gnuplot lays
// out: it gives an entry of the 12-point font up to 400 pixels across and
// 22 down.
double legend_strip(const plot_grid& g) {
  const std::size_t across =
      std::max<std::size_t>(1, static_cast<std::size_t>(g.width) / 400);
  const std::size_t rows = (g.legend_entries + across - 1) / across;
  return 22.0 * static_cast<double>(rows) + 24.0;
}

}  // namespace

std::string grid_commands(const plot_grid& g) {
  const double w = g.width, h = g.height;
  const double bottom =
      (kBelow + (g.legend_in_last_cell ? 0.0 : legend_strip(g))) / h;
  std::ostringstream text;
  text << terminal_commands(g.width, g.height) << "set output ARG2\n"
       << "set multiplot layout " << g.rows << ',' << g.columns
       << " title ARG3 margins " << kLeft / w << ", " << 1 - kRight / w
       << ", " << bottom << ", " << 1 - kTop / h << " spacing "
       << (kLeft + kRight) / w << ", " << (kTop + kBelow - 20) / h << '\n';
  return text.str();
}

std::string legend_panel_commands(const plot_grid& g) {
  const double w = g.width, h = g.height;
  std::ostringstream text;
  if (g.legend_in_last_cell) {
    const double cell_width = (1 - (kLeft + kRight) / w) / g.columns;
    text << "set origin " << 1 - cell_width << ", " << kBelow / h
         << "\nset size " << cell_width << ", "
         << (1 - (kTop + kBelow) / h) / g.rows << '\n'
         << "set key center center vertical samplen 3 width 1\n";
  } else {
    text << "set origin 0, 0\nset size 1, " << legend_strip(g) / h << '\n'
         << "set key center center horizontal samplen 3 width 1\n";
  }
  text << "unset border\nunset tics\nunset grid\nunset xlabel\n"
          "unset ylabel\nunset title\nunset arrow\nunset label\n"
          "unset logscale\nset xrange [0:1]\nset yrange [0:1]\n"
          "set lmargin 0\nset rmargin 0\nset tmargin 0\nset bmargin 0\n";
  return text.str();
}

std::string kernel_legend_entry(std::string_view kernel) {
  return ", NaN with linespoints " + curve_style(kernel) + " title '" +
         std::string(kernel) + "'";
}

std::string plot_title(const sweep_outcome& o) {
  std::uint32_t fewest = 0, most = 0;
  for (const sweep_point& p : o.points) {
    if (p.probe) continue;
    fewest = fewest == 0 ? p.rounds : std::min(fewest, p.rounds);
    most = std::max(most, p.rounds);
  }
  std::ostringstream title;
  title << o.context.cpu_model << " | ";
  if (o.sizes.size() > 1) {
    title << o.sizes.size() << " sizes, " << byte_text(o.sizes.front() * 4)
          << " to " << byte_text(o.sizes.back() * 4);
  } else {
    title << o.largest_size() << " elements ("
          << byte_text(bytes_of(o.largest_size())) << ")";
  }
  title << " | " << fewest;
  if (most != fewest) title << "-" << most;
  title << " rounds per point | pin " << pin_name(o.plan.pin);
  return title.str();
}

}  // namespace parsum

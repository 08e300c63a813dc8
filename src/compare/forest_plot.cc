#include <algorithm>
#include <cmath>
#include <fstream>
#include <span>
#include <sstream>

#include "compare/compare_text.h"
#include "parsum/common/files.h"
#include "parsum/common/plot_files.h"
#include "parsum/compare/compare_output.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

// The time ratio a change of share implies: a share NEW/OLD of s is a time
// 1/s as long against the same reference.
ratio_interval as_time(const ratio_interval& share) {
  ratio_interval t = share;
  t.estimate = 1.0 / share.estimate;
  t.low = 1.0 / share.high;
  t.high = 1.0 / share.low;
  return t;
}

// Tics a reader can name on a log axis: a base-10 log scale has none
// between 0.1 and 10 but 1. Over more than a factor of 20 the fine ones
// near 1 would print over each other.
std::string ratio_tics(double low, double high) {
  constexpr double kFine[] = {0.01, 0.02, 0.05, 0.1,  0.2, 0.25, 0.33, 0.5,
                              0.67, 0.8,  0.9,  1.0,  1.1, 1.25, 1.5,  2.0,
                              3.0,  4.0,  5.0,  10.0, 20,  50,   100};
  constexpr double kCoarse[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0,
                                2.0,  5.0,  10.0, 20,  50,  100};
  const bool wide = high > 20 * low;
  std::ostringstream text;
  for (const double t : wide ? std::span<const double>(kCoarse)
                             : std::span<const double>(kFine)) {
    if (t < low || t > high) continue;
    if (text.tellp() > 0) text << ", ";
    text << t;
  }
  return text.str();
}

bool outside(const ratio_interval& r, double up) {
  return r.low > up || r.high < 1.0 / up;
}

// The verdict at a row's right end, as the table gives it, and why where
// an interval drawn lies wholly outside the band yet the row has no
// verdict of change: a reader sees the bar beyond the band and asks.
std::string verdict_label(const compared_point& p, const ratio_interval& shown,
                          double up) {
  std::string label = verdict_word(p);
  if (p.too_few_rounds) label += " (too few rounds)";
  if (p.outcome != verdict::no_change || p.too_few_rounds) return label;
  if (p.time_contradicts_share && (outside(shown, up) || outside(p.time, up))) {
    label += ": time and share disagree";
  } else if (p.time_only_across_processes) {
    // Not the share's fault: in cache, or as wide as the threshold, it was
    // no basis, and time across two processes is none either.
    label += ": machine changed, time across processes only";
  } else if (p.judged_on_share && outside(p.time, up)) {
    label += ": judged on share, machine changed";
  } else if (p.machine_changed && outside(shown, up)) {
    label += ": machine changed, share does not confirm";
  } else if (p.process_pairs_disagree) {
    label += ": the process pairs disagree";
  }
  return label;
}

// A row per pair, top to bottom in the comparison's order, widening
// [lowest, highest] to every interval drawn; `widest` is the longest
// verdict label.
void write_forest_data(std::ostream& data, const sweep_comparison& c,
                       double& lowest, double& highest, std::size_t& widest) {
  const double up = 1.0 + c.settings.threshold_percent / 100.0;
  data << "# row ratio low high raw_ratio raw_low raw_high judged_on_share "
          "label verdict\n";
  data.precision(10);
  const std::size_t rows = c.points.size();
  for (std::size_t i = 0; i < rows; ++i) {
    const compared_point& p = c.points[i];
    const ratio_interval shown = p.judged_on_share ? as_time(p.share) : p.time;
    for (const ratio_interval* r : {&shown, &p.time}) {
      lowest = std::min(lowest, r->low);
      highest = std::max(highest, r->high);
    }
    // Top to bottom in the comparison's order. Kernel names hold no blank
    // or quote (the reader refuses them), so a label is one quoted field.
    data << rows - i << ' ' << shown.estimate << ' ' << shown.low << ' '
         << shown.high << ' ' << p.time.estimate << ' ' << p.time.low << ' '
         << p.time.high << ' ' << (p.judged_on_share ? 1 : 0) << " \""
         << p.kernel << ' ' << p.threads << "T";
    if (c.several_sizes) data << ' ' << byte_text(bytes_of(p.elements));
    if (p.machine_changed) data << " (machine)";
    const std::string verdict = verdict_label(p, shown, up);
    widest = std::max(widest, verdict.size());
    data << "\" \"" << verdict << "\"\n";
  }
}

// The markers of the rows, each kind only where some row has it: a
// legend that names a marker the plot never draws sends the reader
// looking for it.
void write_marker_curves(std::ostream& script, const sweep_comparison& c) {
  const auto any = [&c](bool on_share) {
    return std::any_of(c.points.begin(), c.points.end(),
                       [on_share](const compared_point& p) {
                         return p.judged_on_share == on_share;
                       });
  };
  if (any(false)) {
    script << "  ARG1 using ($8 == 0 ? $2 : NaN):1:3:4 with xerrorbars "
              "pointtype 7 pointsize 0.8 lc rgb '#0072B2' title 'time', "
              "\\\n";
  }
  if (any(true)) {
    script << "  ARG1 using ($8 == 1 ? $5 : NaN):1:6:7 with xerrorbars "
              "pointtype 6 pointsize 0.6 lc rgb '#AAAAAA' title 'raw time "
              "(machine changed)', \\\n"
              "  ARG1 using ($8 == 1 ? $2 : NaN):1:3:4 with xerrorbars "
              "pointtype 5 pointsize 0.8 lc rgb '#D55E00' title 'share as "
              "time (machine changed)', \\\n";
  }
}

}  // namespace

// A line each: on one line two paths of ab's run directory ran past both
// edges of the 1200-pixel image.
std::string forest_plot_title(const sweep_comparison& c) {
  std::ostringstream title;
  title << "NEW " << printable(c.after_file, 80) << "\nagainst OLD "
        << printable(c.before_file, 80) << "\nthreshold "
        << c.settings.threshold_percent << " % | " << c.points.size()
        << " pairs, " << c.machine_changed_count() << " machine changed";
  return title.str();
}

bool write_forest_plot_inputs(const plot_files& files,
                              const sweep_comparison& c, std::string& error) {
  const double up = 1.0 + c.settings.threshold_percent / 100.0;
  double lowest = 1.0 / up, highest = up;
  std::size_t widest = 0;
  std::ofstream data(files.data);
  write_forest_data(data, c, lowest, highest, widest);
  const std::size_t rows = c.points.size();
  if (!close_written(data, files.data, error)) return false;

  // 20 pixels a row, and room for the title's three lines and the legend.
  const int height = static_cast<int>(std::clamp<std::size_t>(
      180 + 20 * rows, 360, 16000));
  std::ofstream script(files.script);
  script << "# Renders a parsum-sweep compare forest plot: gnuplot -c "
            "THIS_FILE DATA IMAGE TITLE\n"
         << terminal_commands(1200, height) << "set output ARG2\n"
         << "set title ARG3\n"
            "set logscale x\n"
            "set grid xtics\n"
            "set key below horizontal samplen 2\n"
            "set bmargin 6\n"
         << "set xlabel 'NEW / OLD time per call (log scale; below 1 is "
            "faster), "
         << (c.method.empty() ? "Hodges-Lehmann"
                              : "median over the process pairs")
         << " with 95 % interval'\n"
         << "set xrange [" << lowest / 1.05 << ':' << highest * 1.05 << "]\n"
         << "set xtics (" << ratio_tics(lowest / 1.05, highest * 1.05) << ")\n"
         << "set yrange [0.3:" << static_cast<double>(rows) + 0.7 << "]\n"
         << "set y2range [0.3:" << static_cast<double>(rows) + 0.7 << "]\n"
            "set ytics scale 0\n"
            "set y2tics scale 0\n"
         << "set rmargin " << std::max<std::size_t>(14, widest + 2) << '\n'
         << "set object 1 rect from " << 1.0 / up << ", graph 0 to " << up
         << ", graph 1 behind fillcolor rgb '#e4e4e4' fillstyle solid 1.0 "
            "noborder\n"
            "set arrow 1 from 1, graph 0 to 1, graph 1 nohead dashtype 2 "
            "lc rgb '#555555'\n"
         << "plot ARG1 using (1):1:ytic(9) with points pointtype 0 "
            "pointsize 0 notitle, \\\n"
            "  ARG1 using (1):1:y2tic(10) axes x1y2 with points pointtype 0 "
            "pointsize 0 notitle, \\\n";
  write_marker_curves(script, c);
  script << "  NaN with boxes fillcolor rgb '#e4e4e4' fillstyle solid "
            "title sprintf('within %g %%', "
         << c.settings.threshold_percent << ")\n";
  return close_written(script, files.script, error);
}

}  // namespace parsum

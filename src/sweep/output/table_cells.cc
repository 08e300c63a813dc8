#include "sweep/output/table_cells.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "parsum/common/text.h"
#include "parsum/work/data_set.h"
#include "sweep/output/text.h"

namespace parsum {
namespace {

// A figure past a bound prints as the bound's mark: its digits would read
// as a finding where they only say the rounds were disturbed. An interval
// wholly past one bound is that one mark.
struct figure_bounds {
  double below;  // figures under it print as below_mark
  const char* below_mark;
  double above;  // figures at or over it print as above_mark
  const char* above_mark;
};

table_cell bounded_interval(const median_interval& m, double scale, int digits,
                            const figure_bounds& b, unsigned mark) {
  const bool low_out = m.low < b.below, high_out = m.high >= b.above;
  if (!low_out && !high_out) return {interval_text(m, scale, digits)};
  if (m.high < b.below) return {b.below_mark, mark};
  if (m.low >= b.above) return {b.above_mark, mark};
  median_interval shown = m;
  shown.median = std::clamp(m.median, b.below, b.above);
  digits = interval_digits(shown, scale, digits);
  auto figure = [&](double v) {
    return v < b.below    ? std::string(b.below_mark)
           : v >= b.above ? std::string(b.above_mark)
                          : fixed(v * scale, digits);
  };
  return {figure(m.median) + " [" + figure(m.low) + ", " + figure(m.high) + "]",
          mark};
}

// A share in whole percent (more decimals below 10 %); 1000 % or more is
// ">999" (17881.2 % only says the reference was slowed far more than the
// kernel in those rounds).
table_cell share_cell(const median_interval& m) {
  constexpr figure_bounds kShare{-1.0, "", 10.0, ">999"};
  return bounded_interval(m, 100.0, 0, kShare, kBeyondShare);
}

}  // namespace

// Too few rounds shorten every interval of the row: one mark, on the
// rounds, instead of one per interval.
table_cell rounds_cell(const sweep_point& p) {
  table_cell cell{std::to_string(p.rounds)};
  if (!at_full_confidence(p.ceiling_share.confidence) ||
      !at_full_confidence(p.speedup.confidence)) {
    cell.text += '*';
    cell.marks = kShortIntervals;
  }
  return cell;
}

table_cell size_cell(const sweep_point& p) { return {byte_text(bytes_of(p.elements))}; }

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

table_cell median_cell(const sweep_point& p) {
  return {median_text(p.summary.median)};
}

table_cell gb_cell(const sweep_point& p) { return {fixed(p.gb_per_s, 1)}; }

table_cell ceiling_cell(const sweep_point& p) {
  if (!p.ceiling_applies) return {"n/a", kCeilingLeftOut};
  return share_cell(p.ceiling_share);
}

table_cell static_cell(const sweep_point& p) {
  return share_cell(p.static_share);
}

table_cell design_cell(const sweep_point& p) {
  if (!p.design_applies) return {"-"};
  return share_cell(p.design_share);
}

// Two decimals, one once the interval reaches 10 (three digits, as below
// it); under 0.001, a kernel more than 1000 times slower than sum (its
// threads' start on a small array), "<0.001".
table_cell speedup_cell(const sweep_point& p) {
  constexpr double kNoTop = std::numeric_limits<double>::infinity();
  constexpr figure_bounds kSpeedup{0.001, "<0.001", kNoTop, ""};
  return bounded_interval(p.speedup, 1.0, p.speedup.high >= 10 ? 1 : 2,
                          kSpeedup, kBelowSpeedup);
}

// +/-% above 100: the widest interval's half-width exceeds its median, so
// the point's figures are noise whatever their digits. "d" after it: the
// kernel left its cell once its lessons were decided, short of the target;
// without the mark the findings' "the points missed the target" named
// points that no warning and no row told apart from the rest.
table_cell precision_cell(const sweep_point& p) {
  table_cell cell = p.precision_percent <= 100.0
                        ? table_cell{fixed(p.precision_percent, 1)}
                        : table_cell{">100", kNoise};
  if (p.left_decided) {
    cell.text += 'd';
    cell.marks |= kLeftDecided;
  }
  return cell;
}

// "~" on a time-dependent figure of a point whose counted rounds ran
// slower than kDisturbedOverhead allows, "^" on the figures that include
// spinning waits.
table_cell metric_cell(const sweep_point& p, std::string_view metric,
                       int digits) {
  const counter_figure f = metric_figure(p.counters, metric);
  if (!f.valid) return {"-", kNotCounted};
  table_cell cell{fixed(f.value, digits)};
  if (f.scaled) {
    cell.text += '*';
    cell.marks |= kScaled;
  }
  const bool timed = std::any_of(
      counter_metrics().begin(), counter_metrics().end(),
      [metric](const counter_metric& m) {
        return m.name == metric && m.time_dependent;
      });
  if (timed && p.counting_disturbed) {
    cell.text += '~';
    cell.marks |= kDisturbed;
  }
  if (p.counts_include_spinning && (metric == "instructions_per_element" ||
                                    metric == "cycles_per_element")) {
    cell.text += '^';
    cell.marks |= kSpinning;
  }
  return cell;
}

table_cell overhead_cell(const sweep_point& p) {
  if (p.counting_overhead.n == 0) return {"-", kNotCounted};
  return {fixed(p.counting_overhead.median, 3) + "x" +
          (p.counting_disturbed ? "~" : "")};
}

}  // namespace parsum

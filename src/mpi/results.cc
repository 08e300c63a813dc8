/*
 * Reduces the round times of all ranks to the slowest rank's and reports them as a table, CSV or
 * JSON. A rank's timings are flattened into one array of doubles, the arrays are merged by taking
 * the maximum at each position, and the merged array is put back into its series. All three
 * writers then start from the same medians, intervals and paired ratios. The flat form carries no
 * labels, so every rank must have the same combines in the same order with the same number of
 * rounds.
 */
#include "parsum/mpi/results.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "parsum/sweep/analysis/paired.h"
#include "parsum/sweep/output/output.h"
#include "parsum/work/data_set.h"
#include "parsum/common/text.h"
#include "parsum/sweep/output/fields.h"

namespace parsum {
namespace {

// The four series of a combine in their layout order.
std::array<const std::vector<double>*, 4> parts_of(const combine_series& s) {
  // The pointers lead into `s`, so they are good only while it lives and is not moved.
  return {&s.local, &s.combine, &s.total, &s.fixed};
}
// Must list the series in the same order as the const overload: flattening reads through that one
// and unflattening writes through this one.
std::array<std::vector<double>*, 4> parts_of(combine_series& s) {
  return {&s.local, &s.combine, &s.total, &s.fixed};
}

// An empty series becomes "[]", which is still valid JSON.
std::string json_seconds(const std::vector<double>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += (i == 0 ? "" : ", ") + json_number(values[i]);
  }
  return text + "]";
}

std::string json_interval(const median_interval& m) {
  return "{\"median\": " + json_number(m.median) +
         ", \"low\": " + json_number(m.low) +
         ", \"high\": " + json_number(m.high) +
         ", \"confidence\": " + json_number(m.confidence) + "}";
}

// "12.3 [12.1, 12.9]" in the unit `scale` gives (1e6: us, 1e3: ms).
std::string timed(const median_interval& m, double scale) {
  // Microseconds get one decimal and milliseconds two.
  return with_interval(m, scale, scale >= 1e6 ? 1 : 2);
}

// The unit for a column: microseconds while its medians stay below 10 ms.
double column_scale(const std::vector<combine_figures>& figures,
                    median_interval combine_figures::*part) {
  // The largest median picks one unit for the whole column, so its cells can be compared directly.
  // Medians of 0.002 s and 0.015 s are both shown in milliseconds, because 0.015 is not below
  // 0.01.
  double largest = 0.0;
  for (const combine_figures& f : figures) {
    largest = std::max(largest, (f.*part).median);
  }
  return largest < 1e-2 ? 1e6 : 1e3;
}

}  // namespace

// The reference comes first, then the four series of each combine in turn. With 4 combines and 21
// rounds in every series that is 21 + 4 * 4 * 21 = 357 numbers.
std::vector<double> flatten(const rank_timings& t) {
  std::vector<double> flat(t.reference);
  for (const combine_series& s : t.series) {
    for (const std::vector<double>* part : parts_of(s)) {
      flat.insert(flat.end(), part->begin(), part->end());
    }
  }
  return flat;
}

// `shape` supplies the combines and the series lengths that the flat array lacks; its times are
// overwritten. On a length mismatch `out` is left alone. `shape` and `out` may be the same object,
// because the work is done on a copy.
bool unflatten(std::span<const double> flat, const rank_timings& shape,
               rank_timings& out) {
  if (flat.size() != flatten(shape).size()) return false;
  rank_timings t = shape;
  std::size_t at = 0;
  // Fills one series from the next unread numbers and moves `at` past them, so the calls below
  // must follow the order used by flatten.
  const auto take = [&](std::vector<double>& into) {
    std::copy_n(flat.begin() + static_cast<std::ptrdiff_t>(at), into.size(),
                into.begin());
    at += into.size();
  };
  take(t.reference);
  for (combine_series& s : t.series) {
    for (std::vector<double>* part : parts_of(s)) take(*part);
  }
  out = std::move(t);
  return true;
}

// Works position by position: {3, 1} and {2, 4} give {3, 4}. Each position may come from a
// different rank, so a merged total need not equal the merged local time plus the merged combine
// time. No ranks, or arrays of unequal length, give an empty result.
std::vector<double> max_over_ranks(std::span<const std::vector<double>> ranks) {
  if (ranks.empty()) return {};
  std::vector<double> slowest = ranks.front();
  for (const std::vector<double>& r : ranks) {
    if (r.size() != slowest.size()) return {};
    for (std::size_t i = 0; i < r.size(); ++i) {
      slowest[i] = std::max(slowest[i], r[i]);
    }
  }
  return slowest;
}

// Picks the combine whose fixed cost the others are divided by: reduce if it was run, otherwise
// the first one. With no series at all reduce is still named, so callers get a valid enumerator.
combine_way yardstick_of(const mpi_results& results) {
  const std::vector<combine_series>& all = results.slowest.series;
  for (const combine_series& s : all) {
    if (s.way == combine_way::reduce) return s.way;
  }
  return all.empty() ? combine_way::reduce : all.front().way;
}

// Returns one entry per series in the order of the series; the JSON points rely on that to match
// the two by index.
std::vector<combine_figures> figures_of(const mpi_results& results) {
  std::vector<combine_figures> figures;
  const combine_way yardstick = yardstick_of(results);
  // Points into `results`, so the yardstick's rounds are found once and not copied.
  const std::vector<double>* yardstick_fixed = nullptr;
  for (const combine_series& s : results.slowest.series) {
    if (s.way == yardstick) yardstick_fixed = &s.fixed;
  }
  for (const combine_series& s : results.slowest.series) {
    combine_figures f;
    f.way = s.way;
    f.local = median_with_interval(s.local);
    f.combine = median_with_interval(s.combine);
    f.total = median_with_interval(s.total);
    f.fixed = median_with_interval(s.fixed);
    // Ratios are taken within each round and their median afterwards, so a disturbance that slows
    // both parts of a round largely cancels. Totals 2, 6, 9 over references 1, 2, 9 give ratios 2,
    // 3, 1 with median 2, while the ratio of the medians would be 3.
    f.over_reference = median_with_interval(
        per_round_ratios(s.total, results.slowest.reference));
    if (yardstick_fixed != nullptr) {
      f.fixed_over_yardstick =
          median_with_interval(per_round_ratios(s.fixed, *yardstick_fixed));
    }
    figures.push_back(f);
  }
  return figures;
}

// An empty `part` names the total: "mpi_reduce", against "mpi_reduce.fixed" for the fixed cost.
std::string mpi_point_name(combine_way way, std::string_view part) {
  std::string name = "mpi_";
  name += info_of(way).name;
  if (!part.empty()) {
    name += '.';
    name += part;
  }
  return name;
}

void write_mpi_table(std::ostream& out, const mpi_results& r) {
  const std::vector<combine_figures> figures = figures_of(r);
  out << "parsum-mpi: " << r.ranks << (r.ranks == 1 ? " rank" : " ranks")
      << " on " << r.hosts << (r.hosts == 1 ? " host" : " hosts") << ", "
      << r.threads << (r.threads == 1 ? " thread" : " threads")
      << " per rank, kernel " << r.kernel << ", " << r.elements << " elements ("
      << byte_text(bytes_of(r.elements)) << ")\n"
      << r.mpi_library << "\n"
      << r.rounds << " paired rounds after " << r.warmup
      << " warm-up; each time is the slowest rank's in its round; medians "
         "with 95 % intervals (* below 95 %: too few rounds)\n"
      << "every result matched the closed form\n\n";
  // Each column has its own scale, and the same one must go to its heading and to its cells, or
  // the unit shown would not fit the numbers.
  const double local_scale = column_scale(figures, &combine_figures::local);
  const double combine_scale = column_scale(figures, &combine_figures::combine);
  const double total_scale = column_scale(figures, &combine_figures::total);
  const double fixed_scale = column_scale(figures, &combine_figures::fixed);
  const auto unit = [](double scale) { return scale >= 1e6 ? "us" : "ms"; };
  const std::vector<std::string> head = {
      "combine",
      "counterpart",
      std::string("local sum ") + unit(local_scale),
      std::string("combine ") + unit(combine_scale),
      std::string("total ") + unit(total_scale),
      std::string("one element ") + unit(fixed_scale),
      "one element / " + std::string(info_of(yardstick_of(r)).name) + "'s",
      "total / sum alone"};
  // The heading is treated as the first row, so the widths below make room for it too.
  std::vector<std::vector<std::string>> rows = {head};
  for (const combine_figures& f : figures) {
    rows.push_back({std::string(info_of(f.way).name),
                    std::string(info_of(f.way).counterpart),
                    timed(f.local, local_scale),
                    timed(f.combine, combine_scale),
                    timed(f.total, total_scale), timed(f.fixed, fixed_scale),
                    with_interval(f.fixed_over_yardstick, 1.0, 2),
                    with_interval(f.over_reference, 1.0, 3)});
  }
  std::vector<std::size_t> width(head.size(), 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      width[c] = std::max(width[c], row[c].size());
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      std::string cell = row[c];
      // Pads to the widest cell plus two spaces. The last column is left as it is, so lines do not
      // end in blanks.
      if (c + 1 < row.size()) cell.resize(width[c] + 2, ' ');
      line += cell;
    }
    out << line << "\n";
  }
  // The sum alone is shown in the local column's unit so that the two can be compared at a glance.
  out << "\nthe sum alone: "
      << timed(median_with_interval(r.slowest.reference), local_scale) << " "
      << unit(local_scale)
      << "; combine is the step after the local sum, the wait for the "
         "slowest rank included; one element is the combine alone after a "
         "barrier; the ratios are paired, round by round\n";
}

// Writes one row per combine, with values in the order of the header, so a new column has to be
// added in both places. Fields are not quoted: a comma inside a name would shift everything after
// it.
void write_mpi_csv(std::ostream& out, const mpi_results& r) {
  out << "combine,counterpart,ranks,hosts,threads_per_rank,kernel,elements,"
         "rounds,local_median_s,local_low_s,local_high_s,combine_median_s,"
         "combine_low_s,combine_high_s,total_median_s,total_low_s,"
         "total_high_s,fixed_median_s,fixed_low_s,fixed_high_s,"
         "over_reference_median,over_reference_low,over_reference_high,"
         "fixed_over_yardstick_median,fixed_over_yardstick_low,"
         "fixed_over_yardstick_high,yardstick\n";
  // Fills three columns, in the header's order of median, low and high; the confidence is not part
  // of the CSV.
  const auto interval = [](const median_interval& m) {
    return json_number(m.median) + "," + json_number(m.low) + "," +
           json_number(m.high);
  };
  for (const combine_figures& f : figures_of(r)) {
    out << info_of(f.way).name << "," << info_of(f.way).counterpart << ","
        << r.ranks << "," << r.hosts << "," << r.threads << "," << r.kernel
        << "," << r.elements << "," << r.rounds << "," << interval(f.local)
        << "," << interval(f.combine) << "," << interval(f.total) << ","
        << interval(f.fixed) << "," << interval(f.over_reference) << ","
        << interval(f.fixed_over_yardstick) << ","
        << info_of(yardstick_of(r)).name << "\n";
  }
}

// The sweep's schema: context, settings, counts (the cell's reference
// series) and points with their raw rounds, so that compare reads a run.
// A point's "threads" is the threads per rank, so that runs at different
// rank counts pair point by point; the ranks are in settings and in each
// point. The three reference series of the count all hold the local sum
// alone of each round: a run of ranks has no read ceiling or sequential
// sum of its own, and compare's shares become the combine's total over the
// sum.
namespace {

// The points of the JSON: per combining way its total, its combine and
// its fixed cost, each with its rounds.
void write_mpi_points(std::ostream& out, const mpi_results& r,
                      const std::vector<combine_figures>& figures) {
  // Shared by both loops, because the comma belongs before every point except the very first, not
  // the first of each combine.
  bool first = true;
  for (std::size_t i = 0; i < figures.size(); ++i) {
    // The same index serves both lists because figures_of adds one entry per series without
    // skipping or sorting.
    const combine_series& s = r.slowest.series[i];
    const combine_figures& f = figures[i];
    // Ties each part's name to its raw rounds and its interval, so the three points of a combine
    // share the code below. The pointers refer to `s` and `f`, which outlast the inner loop.
    const struct {
      std::string_view part;
      const std::vector<double>* seconds;
      const median_interval* interval;
    } parts[] = {{"", &s.total, &f.total},
                 {"combine", &s.combine, &f.combine},
                 {"fixed", &s.fixed, &f.fixed}};
    for (const auto& p : parts) {
      out << (first ? "\n    " : ",\n    ")
          << "{\"kernel\": " << json_string(mpi_point_name(f.way, p.part))
          << ", \"threads\": " << r.threads << ", \"elements\": " << r.elements
          << ", \"ranks\": " << r.ranks
          << ", \"combine\": " << json_string(info_of(f.way).name)
          << ", \"counterpart\": " << json_string(info_of(f.way).counterpart)
          << ", \"median_s\": " << json_interval(*p.interval)
          << ", \"seconds\": " << json_seconds(*p.seconds);
      // Only the total carries the local rounds and the ratio to the sum alone; the fixed cost
      // carries its yardstick instead.
      if (p.part.empty()) {
        out << ", \"local_seconds\": " << json_seconds(s.local)
            << ", \"over_reference\": " << json_interval(f.over_reference);
      } else if (p.part == "fixed") {
        out << ", \"yardstick\": " << json_string(info_of(yardstick_of(r)).name)
            << ", \"over_yardstick\": "
            << json_interval(f.fixed_over_yardstick);
      }
      out << "}";
      first = false;
    }
  }
}

}  // namespace

// The braces and commas are written by hand across several statements, so a new field must bring
// its own leading comma. The context fields come first in their object and are followed by a comma
// here, so context_json must not end with one.
void write_mpi_json(std::ostream& out, const mpi_results& r) {
  const machine_context& c = r.context;
  const std::vector<combine_figures> figures = figures_of(r);
  out << "{\n  \"schema_version\": " << kSchemaVersion
      << ",\n  \"statistic\": " << json_string(kStatistic)
      << ",\n  \"tool\": \"parsum-mpi\""
      << ",\n  \"context\": {"
      << context_json(c, "    ")
      << ",\n    \"mpi\": " << json_string(r.mpi_library)
      << ",\n    \"hosts\": " << r.hosts << "\n  },\n  \"settings\": {"
      << "\n    \"elements\": " << r.elements
      << ",\n    \"bytes\": " << bytes_of(r.elements)
      << ",\n    \"ranks\": " << r.ranks
      << ",\n    \"threads_per_rank\": " << r.threads
      << ",\n    \"kernel\": " << json_string(r.kernel)
      << ",\n    \"combines\": [";
  // Lists the combines in the order they were run through the series, which is also the order of
  // the points.
  for (std::size_t i = 0; i < figures.size(); ++i) {
    out << (i == 0 ? "" : ", ") << json_string(info_of(figures[i].way).name);
  }
  out << "],\n    \"rounds\": " << r.rounds << ",\n    \"warmup\": " << r.warmup
      << ",\n    \"times\": \"the slowest rank's of each round\""
      << "\n  },\n  \"units\": {\"seconds\": \"s\"},\n  \"counts\": [\n    "
      << "{\"threads\": " << r.threads << ", \"elements\": " << r.elements
      << ", \"ranks\": " << r.ranks << ", \"rounds\": " << r.rounds
      << ", \"reference\": \"the local sum alone\""
      << ", \"reference_seconds\": " << json_seconds(r.slowest.reference)
      << ", \"static_reference_seconds\": " << json_seconds(r.slowest.reference)
      << ", \"baseline_seconds\": " << json_seconds(r.slowest.reference)
      << "}\n  ],\n  \"points\": [";
  // Writes just the points and the commas between them; the enclosing brackets are opened above
  // and closed below.
  write_mpi_points(out, r, figures);
  out << "\n  ]\n}\n";
}

}  // namespace parsum

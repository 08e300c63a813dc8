/*
 * Condenses a sweep into one cost summary per kernel and thread count that has points: fitted and
 * directly timed fixed cost, start part, and break-even against the sequential sum.
 * summarise_costs collects the sequential samples from the cells once; summary_of then turns each
 * group of points into samples for fit_cost_model and add_break_even. Probes stay out of the fits.
 * The last two functions put a break-even into words.
 */
#include "parsum/sweep/analysis/cost_summary.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "parsum/common/text.h"
#include "parsum/sweep/analysis/paired.h"
#include "parsum/sweep/plan.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

// The fitted and the directly timed fixed cost agree when their intervals
// overlap or their medians lie within 20 % of the direct one, and never
// closer than 0.1 us: below that both are the cost of a function call and
// the difference is noise.
constexpr double kFixedCostAgreement = 0.2;
constexpr double kFixedCostNoiseSeconds = 1e-7;

size_sample sample_of(std::uint64_t elements, regime where,
                      const std::vector<double>& seconds) {
  // The interval's ends are kept beside the median because the fit draws a line through each of
  // the three to bracket its fixed cost.
  const median_interval m = median_with_interval(seconds);
  return {bytes_of(elements), where, m.median, m.low, m.high};
}

// A kernel's points at one thread count, by ascending size, as the
// break-even walk needs.
std::vector<const sweep_point*> points_of(std::span<const sweep_point> points,
                                          std::string_view kernel,
                                          std::uint32_t threads) {
  // Holds pointers into `points`, so the result is valid only as long as that storage is.
  std::vector<const sweep_point*> of_cell;
  for (const sweep_point& p : points) {
    if (p.kernel == kernel && p.threads == threads) of_cell.push_back(&p);
  }
  std::sort(of_cell.begin(), of_cell.end(),
            [](const sweep_point* a, const sweep_point* b) {
              return a->elements < b->elements;
            });
  return of_cell;
}

// The start part of the design limit over every round of every size at
// `threads`, for a kernel that pays one.
void add_start(cost_summary& s, start_cost start,
               std::span<const sweep_cell> cells) {
  if (start == start_cost::none) return;
  std::vector<double> starts;
  // There is no test of `probe` here: unlike the fits, this pools the rounds of probe cells as
  // well.
  for (const sweep_cell& c : cells) {
    if (c.threads != s.threads) continue;
    // The pointer is dereferenced directly, so start_series has to yield a series for every kind
    // that gets past the return above.
    const std::vector<double>* series = start_series(c, start);
    starts.insert(starts.end(), series->begin(), series->end());
  }
  s.has_start = !starts.empty();
  if (s.has_start) s.start = median_with_interval(starts);
}

// The measured break-even against the sequential sum, and where the two
// models' lines cross.
void add_break_even(cost_summary& s, std::span<const std::uint64_t> sizes,
                    std::span<const median_interval> speedups,
                    const std::vector<size_sample>& sequential,
                    std::uint64_t largest_bytes) {
  // Sizes and speedups run in parallel and ascend, as the walk starts at the largest. With sizes
  // 1000, 10000, 100000 and lower bounds 0.6, 1.2, 3.0 it stops at 10000; were the middle bound
  // 0.9, the answer would be 100000.
  s.measured = measured_break_even(sizes, speedups);
  const cost_fit sum_fit = fit_cost_model(sequential);
  // An empty model_crossing_bytes has two causes: a fit lacks a part, or the kernel's bandwidth is
  // no higher than the sum's. This flag tells them apart.
  s.crossing_known = s.fit.has_fixed_cost && s.fit.has_bandwidth &&
                     sum_fit.has_fixed_cost && sum_fit.has_bandwidth;
  s.model_crossing_bytes = model_crossing_bytes(s.fit, sum_fit);
  s.crossing_extrapolated =
      s.model_crossing_bytes &&
      *s.model_crossing_bytes > static_cast<double>(largest_bytes);
}

bool fixed_costs_agree(const cost_fit& fit, const median_interval& direct) {
  // Intervals that merely touch count as overlapping.
  const bool overlap =
      fit.fixed_low <= direct.high && direct.low <= fit.fixed_high;
  // For a direct median of 10 us the tolerance is 2 us; for 0.2 us the share would be 0.04 us, so
  // the floor of 0.1 us applies. The two meet at 0.5 us.
  const bool close =
      std::abs(fit.fixed_seconds - direct.median) <=
      std::max(kFixedCostAgreement * direct.median, kFixedCostNoiseSeconds);
  return overlap || close;
}

// The sequential sum per thread count, from the baseline of each cell.
struct sequential_sums {
  // Kept per thread count because each cell carries its own baseline, while largest_bytes spans
  // all of them.
  std::map<std::uint32_t, std::vector<size_sample>> by_threads;
  std::uint64_t largest_bytes = 0;
};

sequential_sums sequential_of(std::span<const sweep_cell> cells) {
  sequential_sums sums;
  for (const sweep_cell& c : cells) {
    if (c.probe) continue;
    sums.by_threads[c.threads].push_back(
        sample_of(c.elements, c.sequential_regime, c.baseline));
    sums.largest_bytes = std::max(sums.largest_bytes, bytes_of(c.elements));
  }
  return sums;
}

// `of_cell` must not be empty, since its front is read, and must ascend by size; summarise_costs
// and points_of see to that.
cost_summary summary_of(std::string_view kernel, std::uint32_t threads,
                        std::span<const sweep_point* const> of_cell,
                        std::span<const sweep_cell> cells,
                        sequential_sums& sums) {
  cost_summary s;
  s.kernel = kernel;
  s.threads = threads;
  std::vector<size_sample> samples;
  std::vector<std::uint64_t> sizes;
  std::vector<median_interval> speedups;
  bool sequential_kernel = false;
  for (const sweep_point* p : of_cell) {
    sequential_kernel = p->sequential;
    // Tested before probes are skipped, so a probe at this size still supplies the direct cost
    // without entering the fit.
    if (p->elements == kDirectFixedCostElements) {
      s.has_direct = true;
      s.direct = median_with_interval(p->seconds);
    }
    if (p->probe) continue;
    samples.push_back(sample_of(p->elements, p->data_regime, p->seconds));
    sizes.push_back(p->elements);
    speedups.push_back(p->speedup);
  }
  s.fit = fit_cost_model(samples);
  add_start(s, of_cell.front()->start, cells);
  // On one thread, or for a sequential kernel, there is no break-even to look for; break_even_text
  // then prints "-".
  s.break_even_applies = threads > 1 && !sequential_kernel;
  if (s.break_even_applies) {
    // Indexing adds an empty list for a thread count without cells, which is why `sums` is not
    // const. The fit of an empty list finds neither fixed cost nor bandwidth, so no crossing
    // follows.
    add_break_even(s, sizes, speedups, sums.by_threads[threads],
                   sums.largest_bytes);
  }
  // Agreement is judged only when both costs exist; otherwise fixed_cost_agrees keeps its default.
  if (s.has_direct && s.fit.has_fixed_cost) {
    s.fixed_cost_agrees = fixed_costs_agree(s.fit, s.direct);
  }
  return s;
}

}  // namespace

std::vector<cost_summary> summarise_costs(
    std::span<const std::string_view> kernels,
    std::span<const sweep_point> points, std::span<const sweep_cell> cells) {
  sequential_sums sums = sequential_of(cells);
  // A set gives each thread count once and in ascending order, so the summaries follow the
  // caller's kernel order and, within a kernel, rising threads.
  std::set<std::uint32_t> counts;
  for (const sweep_point& p : points) counts.insert(p.threads);
  std::vector<cost_summary> summaries;
  for (const std::string_view kernel : kernels) {
    for (const std::uint32_t threads : counts) {
      const std::vector<const sweep_point*> of_cell =
          points_of(points, kernel, threads);
      if (of_cell.empty()) continue;
      summaries.push_back(summary_of(kernel, threads, of_cell, cells, sums));
    }
  }
  return summaries;
}

const char* break_even_name(break_even::kind what) {
  switch (what) {
    case break_even::kind::never:
      return "never";
    case break_even::kind::always:
      return "always";
    case break_even::kind::at:
      return "from";
  }
  // Reached only by a value outside the enumerators, which the switch does not catch.
  return "never";
}

std::string break_even_text(const cost_summary& c) {
  if (!c.break_even_applies) return "-";
  if (c.measured.what == break_even::kind::never) return "never";
  // For `always`, the size shown is the smallest one measured, where the walk ended; for `at`, it
  // is the first size from which the kernel keeps winning.
  return (c.measured.what == break_even::kind::always ? "always, " : "") +
         std::to_string(c.measured.elements) + " (" +
         byte_text(bytes_of(c.measured.elements)) + ")";
}

}  // namespace parsum

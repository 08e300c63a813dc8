#include <algorithm>
#include <map>
#include <set>

#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep/analysis/paired.h"
#include "parsum/sweep/analysis/findings.h"
#include "parsum/sweep/analysis/warnings.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

// Drift is judged by setting the first half of a point's rounds against
// the second: a half of fewer than three rounds has no interval that could
// tell the two apart.
constexpr std::size_t kFewestRoundsForDrift = 6;

double gb_per_s(std::uint64_t elements, double seconds) {
  return static_cast<double>(bytes_of(elements)) / seconds / 1e9;
}

// The GB/s a time interval spans: a shorter time is a higher rate.
median_interval rate_interval(const std::vector<double>& seconds,
                              std::uint64_t elements) {
  const median_interval t = median_with_interval(seconds);
  const auto bytes = static_cast<double>(bytes_of(elements));
  median_interval rate = t;
  rate.median = bytes / t.median / 1e9;
  rate.low = bytes / t.high / 1e9;
  rate.high = bytes / t.low / 1e9;
  return rate;
}

sweep_cell analysed_cell(const cell_samples& raw, const machine& on) {
  sweep_cell c;
  c.threads = raw.threads;
  c.elements = raw.elements;
  c.probe = raw.probe;
  c.cpus = raw.cpus;
  c.reference = raw.reference;
  c.static_reference = raw.static_reference;
  c.baseline = raw.baseline;
  c.thread_start = raw.thread_start;
  c.caller_start = raw.caller_start;
  c.barrier_start = raw.barrier_start;
  c.thread_start_time = median_with_interval(raw.thread_start);
  c.barrier_start_time = median_with_interval(raw.barrier_start);
  c.rounds = raw.rounds;
  c.elapsed_seconds = raw.elapsed_seconds;
  c.placement_repairs = raw.placement_repairs;
  c.steal = raw.steal;
  c.disturbed = raw.disturbed;
  c.counted_samples = raw.counted_samples;
  c.reference_summary = summarise(raw.reference);
  c.ceiling_gb_per_s = gb_per_s(raw.elements, c.reference_summary.median);
  c.static_gb_per_s =
      gb_per_s(raw.elements, summarise(raw.static_reference).median);
  c.reference_rate = rate_interval(raw.reference, raw.elements);
  c.static_rate = rate_interval(raw.static_reference, raw.elements);
  c.design_rate = rate_interval(
      design_limit_seconds(raw.static_reference.size(), raw,
                           start_cost::threads),
      raw.elements);
  c.memory_bound =
      median_with_interval(per_round_ratios(raw.baseline, raw.reference));
  c.oversubscribed =
      !raw.cpus.empty() &&
      std::set<int>(raw.cpus.begin(), raw.cpus.end()).size() < raw.cpus.size();
  c.llc_bytes = cell_llc_bytes(raw, on);
  c.sequential_regime = cell_regime(true, raw, on);
  return c;
}

// The median start of the rounds a kernel was paired with: the start part
// of its design limit, or for a kernel without one the bare thread start.
double paired_start_seconds(start_cost start, std::size_t rounds,
                            const cell_samples& raw) {
  const std::vector<double>* own = start_series(raw, start);
  const std::vector<double>& starts =
      own != nullptr && !own->empty() ? *own : raw.thread_start;
  const std::size_t paired = std::min(rounds, starts.size());
  if (paired == 0) return 0.0;
  return summarise({starts.begin(),
                    starts.begin() + static_cast<std::ptrdiff_t>(paired)})
      .median;
}

// What the kernel's design reaches with the fastest loop, over the kernel,
// per round: its own skeleton where it has one; for a statically divided
// kernel on an OpenMP team, the static-division read, which is that
// skeleton; else the start plus the static read (design_limit_share).
median_interval design_share_of(const named_kernel& kernel,
                                const kernel_samples& k,
                                const cell_samples& raw) {
  if (!k.skeleton.empty()) {
    return median_with_interval(per_round_ratios(k.skeleton, k.seconds));
  }
  if (!kernel.sequential && kernel.division == work_division::blocks &&
      kernel.start == start_cost::none) {
    return median_with_interval(
        per_round_ratios(raw.static_reference, k.seconds));
  }
  return design_limit_share(k.seconds, raw, kernel.start);
}

}  // namespace

sweep_point paired_point(std::string_view kernel,
                         const std::vector<double>& kernel_seconds,
                         const cell_samples& cell, bool ceiling_applies) {
  sweep_point p;
  p.kernel = kernel;
  p.threads = cell.threads;
  p.elements = cell.elements;
  p.probe = cell.probe;
  p.seconds = kernel_seconds;
  p.rounds = static_cast<std::uint32_t>(kernel_seconds.size());
  p.summary = summarise(kernel_seconds);
  const paired_figures f =
      reported_figures(kernel_seconds, cell, ceiling_applies);
  p.ceiling_applies = ceiling_applies;
  p.ceiling_share = f.ceiling_share;
  p.static_share = f.static_share;
  p.speedup = f.speedup;
  p.precision_percent = f.precision_percent;
  p.ceiling_share_q20 = f.ceiling_share_q20;
  p.static_share_q20 = f.static_share_q20;
  p.speedup_q20 = f.speedup_q20;
  p.precision_percent_q20 = f.precision_percent_q20;
  p.gb_per_s = gb_per_s(cell.elements, p.summary.median);
  p.rate = rate_interval(kernel_seconds, cell.elements);
  const std::vector<double> paired_reference(
      cell.reference.begin(),
      cell.reference.begin() +
          static_cast<std::ptrdiff_t>(
              std::min(kernel_seconds.size(), cell.reference.size())));
  p.ceiling_gb_per_s =
      gb_per_s(cell.elements, summarise(paired_reference).median);
  const std::vector<double> shares =
      per_round_ratios(cell.reference, kernel_seconds);
  if (shares.size() >= kFewestRoundsForDrift) {
    const auto half = static_cast<std::ptrdiff_t>(shares.size() / 2);
    p.first_half =
        median_with_interval({shares.begin(), shares.begin() + half});
    p.second_half = median_with_interval({shares.end() - half, shares.end()});
    p.drifted = disjoint(p.first_half, p.second_half);
  }
  return p;
}

std::vector<const sweep_point*> sweep_outcome::points_of(
    std::string_view kernel) const {
  std::vector<const sweep_point*> of;
  for (const sweep_point& p : points) {
    if (p.kernel == kernel && !p.probe) of.push_back(&p);
  }
  return of;
}

namespace {

// One kernel's point at one cell: its figures against the cell's series,
// its design limit, its verdict on precision and its counts.
sweep_point analysed_point(const kernel_samples& k,
                           const sweep_samples& samples,
                           const sweep_plan& plan, const machine& on) {
  const named_kernel& kernel = plan.kernels[k.kernel];
  const cell_samples& raw = samples.cells[k.cell];
  const regime where = cell_regime(kernel.sequential, raw, on);
  sweep_point p =
      paired_point(kernel.name, k.seconds, raw, where == regime::memory);
  p.sequential = kernel.sequential;
  p.start = kernel.start;
  p.skeleton = k.skeleton;
  p.design_share = design_share_of(kernel, k, raw);
  p.design_applies = p.design_share.n > 0;
  p.start_seconds =
      paired_start_seconds(kernel.start, k.seconds.size(), raw);
  p.calls = k.calls;
  p.result = k.result;
  p.left_decided = k.left_decided;
  p.converged = reached_precision(
      {p.ceiling_share, p.static_share, p.speedup, p.precision_percent},
      plan.precision_percent);
  p.data_regime = where;
  if (plan.counters.on) {
    p.counters = figures_from_rounds(samples.counting, k.counted, k.seconds,
                                     k.calls, raw.elements);
    p.counting_overhead = median_with_interval(p.counters.overhead_ratios);
    p.counting_disturbed = p.counting_overhead.n > 0 &&
                           disturbed_by_counting(p.counting_overhead.median);
    // The thread-library kernels block (join, condition variable) and
    // take no instructions while they wait; a team kept across calls
    // spins before it sleeps.
    p.counts_include_spinning = !kernel.sequential && p.threads > 1 &&
                                kernel.start == start_cost::none;
  }
  return p;
}

}  // namespace

sweep_outcome analyse(const sweep_samples& samples, const sweep_plan& plan,
                      const machine& on) {
  sweep_outcome o;
  o.plan = plan;
  o.context = on.context;
  o.caches = on.caches;
  for (const named_kernel& k : plan.kernels) o.kernels.push_back(k.name);
  o.sizes = plan.sizes;
  o.wrong = samples.wrong;
  o.counting = samples.counting;
  o.steal = samples.steal;
  o.steal_cpus = samples.steal_cpus;
  for (const cell_samples& raw : samples.cells) {
    o.cells.push_back(analysed_cell(raw, on));
  }
  for (const kernel_samples& k : samples.kernels) {
    o.points.push_back(analysed_point(k, samples, plan, on));
  }
  // Kernel-major: the rounds ran cell by cell.
  std::map<std::string_view, std::size_t> rank;
  for (std::size_t i = 0; i < o.kernels.size(); ++i) rank[o.kernels[i]] = i;
  std::stable_sort(o.points.begin(), o.points.end(),
                   [&rank](const sweep_point& a, const sweep_point& b) {
                     return rank[a.kernel] < rank[b.kernel];
                   });
  if (plan.sizes.size() > 1) {
    o.costs = summarise_costs(o.kernels, o.points, o.cells);
  }
  o.warnings = result_warnings(o);
  if (std::string limited =
          runtime_limit_warning(plan, on.runtime_thread_limit);
      !limited.empty()) {
    o.warnings.push_back(std::move(limited));
  }
  o.findings = run_findings(o);
  return o;
}

}  // namespace parsum

#include "parsum/sweep/run.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "parsum/kernels/read_reference.h"
#include "parsum/work/quiet.h"
#include "parsum/work/thread_budget.h"

namespace parsum {
namespace {

constexpr std::string_view kReferenceName = "read reference";
constexpr std::string_view kBaselineName = "sum (baseline)";

template <class Body>
timed_run time_run(Body&& body) {
  wait_until_quiet();
  const double t0 = omp_get_wtime();
  const std::uint32_t result = body();
  const double t1 = omp_get_wtime();
  return {t1 - t0, result};
}

std::vector<double> ratios(const std::vector<double>& numerator,
                           const std::vector<double>& kernel) {
  std::vector<double> out;
  out.reserve(kernel.size());
  for (std::size_t r = 0; r < kernel.size(); ++r) {
    out.push_back(numerator[r] / kernel[r]);
  }
  return out;
}

// The state of one kernel at the current count.
struct kernel_track {
  std::vector<double> seconds;
  std::uint32_t result = 0;
  bool active = true;
  bool wrong_reported = false;
};

}  // namespace

kernel_runner::kernel_runner(const std::uint32_t* data, std::uint64_t count,
                             pin_mode pin)
    : data_(data), count_(count), pin_(pin) {
  const std::vector<cpu_info> mask = read_topology();
  order_ = cpu_order(pin, mask);
}

std::vector<int> kernel_runner::prepare(std::uint32_t threads) {
  set_num_threads(threads);
  cpus_ = cpus_for_threads(order_, threads);
  if (!cpus_.empty()) apply_placement(cpus_);
  return cpus_;
}

bool kernel_runner::placement_held() {
  if (cpus_.empty()) return true;
  const auto n = static_cast<std::uint32_t>(cpus_.size());
  if (openmp_team_cpus(n) == cpus_) return true;
  apply_placement(cpus_);
  return false;
}

timed_run kernel_runner::reference(std::uint32_t threads) {
  return time_run([&] { return read_reference(data_, count_, threads); });
}

timed_run kernel_runner::kernel(const named_kernel& kernel) {
  return time_run([&] { return kernel.fn(data_, count_); });
}

double kernel_runner::now() { return omp_get_wtime(); }

sweep_point paired_point(std::string_view kernel, std::uint32_t threads,
                         const std::vector<double>& kernel_seconds,
                         const std::vector<double>& reference,
                         const std::vector<double>& baseline,
                         std::uint64_t elements) {
  sweep_point p;
  p.kernel = kernel;
  p.threads = threads;
  p.seconds = kernel_seconds;
  p.rounds = static_cast<std::uint32_t>(kernel_seconds.size());
  p.summary = summarise(kernel_seconds);
  const std::vector<double> ratio = ratios(reference, kernel_seconds);
  p.ratio = median_with_interval(ratio);
  p.speedup = median_with_interval(ratios(baseline, kernel_seconds));
  p.precision_percent =
      std::max(half_width_percent(p.ratio), half_width_percent(p.speedup));
  const double bytes = static_cast<double>(elements) * sizeof(std::uint32_t);
  p.gb_per_s = bytes / p.summary.median / 1e9;
  const std::vector<double> paired_reference(
      reference.begin(),
      reference.begin() + static_cast<std::ptrdiff_t>(kernel_seconds.size()));
  p.ceiling_gb_per_s = bytes / summarise(paired_reference).median / 1e9;
  if (ratio.size() >= 6) {
    const auto half = static_cast<std::ptrdiff_t>(ratio.size() / 2);
    p.first_half = median_with_interval({ratio.begin(), ratio.begin() + half});
    p.second_half = median_with_interval({ratio.end() - half, ratio.end()});
    p.drifted = disjoint(p.first_half, p.second_half);
  }
  return p;
}

sweep_results run_sweep(const sweep_plan& plan, sweep_runner& runner,
                        std::uint64_t count, std::uint32_t expected,
                        const sweep_progress& progress) {
  sweep_results results;
  results.elements = count;
  const std::size_t kernels = plan.kernels.size();
  // points[k][t], filled count by count, reported kernel-major.
  std::vector<std::vector<sweep_point>> points(kernels);

  // A selected sum is the baseline: its runs serve both, instead of
  // timing the same loop twice in every round.
  std::size_t sum_index = kernels;
  for (std::size_t k = 0; k < kernels; ++k) {
    if (plan.kernels[k].fn == sum) sum_index = k;
  }
  const named_kernel baseline_kernel{"sum", sum};

  for (std::size_t t = 0; t < plan.threads.size(); ++t) {
    const std::uint32_t threads = plan.threads[t];
    sweep_count counted;
    counted.threads = threads;
    const double start = runner.now();
    counted.cpus = runner.prepare(threads);
    std::vector<kernel_track> tracks(kernels);

    sweep_position where;
    where.threads = threads;
    where.count_index = t;
    where.counts = plan.threads.size();
    where.min_rounds = plan.repetitions;
    where.count_budget = plan.max_seconds;

    auto check = [&](std::string_view name, const timed_run& run,
                     bool& reported) {
      if (run.result != expected && !reported) {
        results.wrong.push_back({name, threads, expected, run.result});
        reported = true;
      }
    };
    auto announce = [&](std::string_view name) {
      if (!progress) return;
      where.name = name;
      where.count_elapsed = runner.now() - start;
      where.active_kernels = static_cast<std::uint32_t>(std::count_if(
          tracks.begin(), tracks.end(), [](const auto& k) { return k.active; }));
      progress(where);
    };

    bool reference_wrong = false, baseline_wrong = false;
    // One round: the reference, the baseline, then every active kernel.
    auto round = [&](bool counts) {
      announce(kReferenceName);
      const timed_run ref = runner.reference(threads);
      check(kReferenceName, ref, reference_wrong);
      if (counts) counted.reference.push_back(ref.seconds);
      if (sum_index == kernels) {
        announce(kBaselineName);
        const timed_run base = runner.kernel(baseline_kernel);
        check("sum", base, baseline_wrong);
        if (counts) counted.baseline.push_back(base.seconds);
      }
      for (std::size_t k = 0; k < kernels; ++k) {
        kernel_track& track = tracks[k];
        if (!track.active && k != sum_index) continue;
        announce(plan.kernels[k].name);
        const timed_run run = runner.kernel(plan.kernels[k]);
        check(plan.kernels[k].name, run, track.wrong_reported);
        track.result = run.result;
        if (!counts) continue;
        if (k == sum_index) counted.baseline.push_back(run.seconds);
        if (track.active) track.seconds.push_back(run.seconds);
      }
      if (!runner.placement_held()) ++counted.placement_repairs;
    };

    where.warmup = true;
    for (std::uint32_t w = 0; w < plan.warmup; ++w) {
      where.round = w + 1;
      round(false);
    }
    where.warmup = false;
    for (std::uint32_t r = 0;; ++r) {
      where.round = r + 1;
      const double round_start = runner.now();
      round(true);
      const double round_seconds = runner.now() - round_start;
      counted.rounds = r + 1;
      if (counted.rounds < plan.repetitions) continue;
      if (plan.precision_percent <= 0.0) break;
      for (std::size_t k = 0; k < kernels; ++k) {
        kernel_track& track = tracks[k];
        if (!track.active) continue;
        const sweep_point p =
            paired_point(plan.kernels[k].name, threads, track.seconds,
                         counted.reference, counted.baseline, count);
        // A 95 % interval needs six rounds; with fewer it is the range
        // at a lower confidence, which must not pass for the target.
        if (p.ratio.confidence >= 0.95 && p.speedup.confidence >= 0.95 &&
            p.precision_percent <= plan.precision_percent) {
          track.active = false;
        }
      }
      const bool any_active = std::any_of(
          tracks.begin(), tracks.end(), [](const auto& k) { return k.active; });
      // The rounds only shrink as kernels leave, so the last one bounds the
      // next: stopping before it keeps the count within its budget.
      const double elapsed = runner.now() - start;
      if (!any_active || elapsed + round_seconds > plan.max_seconds) break;
    }
    counted.elapsed_seconds = runner.now() - start;
    counted.reference_summary = summarise(counted.reference);
    counted.ceiling_gb_per_s = static_cast<double>(count) *
                               sizeof(std::uint32_t) /
                               counted.reference_summary.median / 1e9;
    counted.oversubscribed =
        !counted.cpus.empty() &&
        std::set<int>(counted.cpus.begin(), counted.cpus.end()).size() <
            counted.cpus.size();

    for (std::size_t k = 0; k < kernels; ++k) {
      const std::vector<double>& seconds =
          k == sum_index ? counted.baseline : tracks[k].seconds;
      sweep_point p =
          paired_point(plan.kernels[k].name, threads, seconds,
                       counted.reference, counted.baseline, count);
      p.result = tracks[k].result;
      p.converged = plan.precision_percent > 0.0 &&
                    p.ratio.confidence >= 0.95 &&
                    p.speedup.confidence >= 0.95 &&
                    p.precision_percent <= plan.precision_percent;
      points[k].push_back(std::move(p));
    }
    results.counts.push_back(std::move(counted));
  }
  for (std::vector<sweep_point>& of_kernel : points) {
    for (sweep_point& p : of_kernel) results.points.push_back(std::move(p));
  }
  return results;
}

}  // namespace parsum

#include "parsum/sweep/run.h"

#include <omp.h>

#include <algorithm>

#include "parsum/kernels/read_reference.h"
#include "parsum/work/quiet.h"
#include "parsum/work/thread_budget.h"

namespace parsum {
namespace {

constexpr std::string_view kReferenceName = "read reference";

struct timed_run {
  double seconds;
  std::uint32_t result;
};

template <class Body>
timed_run time_run(Body&& body) {
  wait_until_quiet();
  const double t0 = omp_get_wtime();
  const std::uint32_t result = body();
  const double t1 = omp_get_wtime();
  return {t1 - t0, result};
}

}  // namespace

sweep_results run_sweep(const sweep_plan& plan, const std::uint32_t* data,
                        std::uint64_t count, std::uint32_t expected,
                        const sweep_progress& progress) {
  const std::size_t kernels = plan.kernels.size();
  const std::uint32_t runs = plan.warmup + plan.repetitions;
  sweep_results results;
  results.elements = count;
  results.threads = plan.threads;

  // samples[t][k]: counted timings of kernel k at count t.
  std::vector<std::vector<std::vector<double>>> samples(
      plan.threads.size(), std::vector<std::vector<double>>(kernels));
  std::vector<std::vector<std::uint32_t>> last_result(
      plan.threads.size(), std::vector<std::uint32_t>(kernels));
  std::vector<double> baseline;

  // The sequential sum is the speedups' baseline. When it is one of the
  // plan's kernels its runs serve as the baseline too, instead of being
  // timed a second time in every round.
  const bool sum_in_plan =
      std::any_of(plan.kernels.begin(), plan.kernels.end(),
                  [](const named_kernel& k) { return k.fn == sum; });

  for (std::size_t t = 0; t < plan.threads.size(); ++t) {
    const std::uint32_t threads = plan.threads[t];
    set_num_threads(threads);
    std::vector<double> reference;
    for (std::uint32_t run = 0; run < runs; ++run) {
      const bool counted = run >= plan.warmup;
      // Times one run, checks its result, and keeps its time in `into`
      // when the run is counted.
      auto measure = [&](std::string_view name, auto&& body,
                         std::vector<double>& into) {
        if (progress) progress(name, threads, run + 1, runs);
        const timed_run r = time_run(body);
        if (r.result != expected) {
          results.wrong.push_back({name, threads, expected, r.result});
        }
        if (counted) into.push_back(r.seconds);
        return r.result;
      };

      measure(
          kReferenceName, [&] { return read_reference(data, count, threads); },
          reference);
      if (!sum_in_plan) {
        measure(
            "sum", [&] { return sum(data, count); }, baseline);
      }
      for (std::size_t k = 0; k < kernels; ++k) {
        const named_kernel& kernel = plan.kernels[k];
        last_result[t][k] = measure(
            kernel.name, [&] { return kernel.fn(data, count); }, samples[t][k]);
        if (counted && kernel.fn == sum) {
          baseline.push_back(samples[t][k].back());
        }
      }
    }
    results.ceiling.push_back(summarise(std::move(reference)));
  }
  results.baseline = summarise(std::move(baseline));

  const double bytes = static_cast<double>(count) * sizeof(std::uint32_t);
  for (std::size_t k = 0; k < kernels; ++k) {
    for (std::size_t t = 0; t < plan.threads.size(); ++t) {
      sweep_point point;
      point.kernel = plan.kernels[k].name;
      point.threads = plan.threads[t];
      point.seconds = summarise(samples[t][k]);
      point.result = last_result[t][k];
      point.speedup = results.baseline.median / point.seconds.median;
      point.gb_per_s = bytes / point.seconds.min / 1e9;
      point.ceiling_gb_per_s = bytes / results.ceiling[t].min / 1e9;
      point.percent_of_ceiling =
          100.0 * point.gb_per_s / point.ceiling_gb_per_s;
      results.points.push_back(point);
    }
  }
  return results;
}

}  // namespace parsum

/*
 * Times kernels against reference reads in rounds and turns the seconds into points with
 * confidence intervals. For each thread count run_sweep has the runner place the threads once,
 * then takes the sizes in turn: calibration, warm-up rounds, and counted rounds until the kernels
 * are precise enough or the time budget is nearly spent. The entrants of a round run one after
 * another, and paired_point divides times taken in the same round, so slow changes of the
 * machine's speed largely cancel out. kernel_runner does the actual placing and timing;
 * placement_held compares against the CPUs that prepare stored, so prepare has to come first.
 */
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
constexpr std::string_view kStaticName = "static read";
constexpr std::string_view kBaselineName = "sum (baseline)";
// Bounds the result buffer of one sample and keeps the calibrated call count within 32 bits.
constexpr std::uint32_t kMaxCalls = 1u << 20;

// Pairs the series by round index, which works because both start with the first counted round. A
// kernel that left after 8 of 20 rounds gives 8 ratios, and the rest of the numerator is ignored.
// Above 1 means the kernel was faster.
std::vector<double> ratios(const std::vector<double>& numerator,
                           const std::vector<double>& kernel) {
  std::vector<double> out;
  out.reserve(kernel.size());
  for (std::size_t r = 0; r < kernel.size() && r < numerator.size(); ++r) {
    out.push_back(numerator[r] / kernel[r]);
  }
  return out;
}

// Decimal gigabytes: 250,000,000 elements of 4 bytes in 0.5 s give 2 GB/s.
double gb_per_s(std::uint64_t elements, double seconds) {
  return static_cast<double>(elements) * sizeof(std::uint32_t) / seconds / 1e9;
}

// A target of 0 or less is never reached. The point's precision_percent is already the wider of
// its two half-widths, so one comparison covers both ratio and speedup.
bool reached(const sweep_point& p, double precision) {
  // A 95 % interval needs six rounds; with fewer it is the range at a
  // lower confidence, which must not pass for the target.
  return precision > 0.0 && p.ratio.confidence >= 0.95 &&
         p.speedup.confidence >= 0.95 && p.precision_percent <= precision;
}

// What takes part in the rounds of one cell: the references, the baseline
// (unless a selected sum serves as it) and the kernels.
struct entrant {
  // Only a view: the names in the plan must outlive the entrant.
  std::string_view name;
  run_request request;
  // References and the separate baseline carry the number of kernels here, one past the last valid
  // index, which is how is_kernel tells them apart.
  std::size_t kernel = 0;  // index in the plan, for kernels
  // The cell's series its counted samples go to (a reference or the
  // baseline), if any.
  std::vector<double>* feeds = nullptr;
  std::vector<double> seconds;  // a kernel's own, while it takes part
  std::uint32_t result = 0;
  bool active = true;  // kernels leave once converged
  bool wrong_reported = false;
};

}  // namespace

// Keeps the pointer without copying the data, so the array must outlive the runner. The CPU order
// is settled once here and prepare picks from it for each thread count.
kernel_runner::kernel_runner(const std::uint32_t* data, pin_mode pin,
                             std::span<const cpu_info> mask)
    : data_(data), order_(cpu_order(pin, mask)) {}

// An empty result means the threads are not pinned, either because no CPUs were chosen or because
// placing them failed. In the second case problem_ holds the reason, and clearing cpus_ keeps
// placement_held from trying again.
std::vector<int> kernel_runner::prepare(std::uint32_t threads) {
  set_num_threads(threads);
  cpus_ = cpus_for_threads(order_, threads);
  problem_.clear();
  if (!cpus_.empty()) {
    problem_ = apply_placement(cpus_);
    if (!problem_.empty()) cpus_.clear();
  }
  return cpus_;
}

// Returns false when the team had moved, after placing it again, so the caller can count the
// repair. The comparison is in thread order: the right CPUs held by the wrong threads also count
// as moved.
bool kernel_runner::placement_held() {
  if (cpus_.empty()) return true;
  const auto n = static_cast<std::uint32_t>(cpus_.size());
  if (openmp_team_cpus(n) == cpus_) return true;
  apply_placement(cpus_);
  return false;
}

// The reported seconds are the mean of one call. request.calls must be at least 1, since the code
// divides by it and reads the last result.
timed_run kernel_runner::run(const run_request& request) {
  const std::uint64_t n = request.elements;
  const std::uint32_t threads = request.threads;
  auto call = [&]() -> std::uint32_t {
    switch (request.what) {
      case run_request::source::reference:
        return read_reference(data_, n, threads);
      case run_request::source::static_reference:
        return read_reference_static(data_, n, threads);
      case run_request::source::kernel:
        break;
    }
    // Reached only for the kernel source, so the references may pass a null kernel.
    return request.kernel->fn(data_, n);
  };
  // The results are checked after the clock stops, so the check costs the
  // sample nothing; kept in a buffer sized before it starts.
  std::vector<std::uint32_t> results(request.calls);
  // Waiting comes before the clock is read, so it is not part of the sample.
  wait_until_quiet();
  const double t0 = omp_get_wtime();
  for (std::uint32_t c = 0; c < request.calls; ++c) results[c] = call();
  const double t1 = omp_get_wtime();
  // Holds the last call's result unless one was wrong; then the first wrong value replaces it.
  // Calls are numbered from 1, which leaves 0 to mean that all matched.
  timed_run run{(t1 - t0) / request.calls, results.back(), 0};
  for (std::uint32_t c = 0; c < request.calls; ++c) {
    if (results[c] != request.expected) {
      run.result = results[c];
      run.first_wrong_call = c + 1;
      break;
    }
  }
  return run;
}

double kernel_runner::now() { return omp_get_wtime(); }

// Works on series of any progress: run_sweep calls it during the rounds to test for convergence
// and once more at the end. The ratios divide the other time by the kernel's, so a reference of
// 1.0 s against 1.25 s gives 0.8.
sweep_point paired_point(std::string_view kernel,
                         const std::vector<double>& kernel_seconds,
                         const sweep_count& cell) {
  sweep_point p;
  p.kernel = kernel;
  p.threads = cell.threads;
  p.elements = cell.elements;
  p.seconds = kernel_seconds;
  p.rounds = static_cast<std::uint32_t>(kernel_seconds.size());
  p.summary = summarise(kernel_seconds);
  const std::vector<double> ratio = ratios(cell.reference, kernel_seconds);
  p.ratio = median_with_interval(ratio);
  p.speedup = median_with_interval(ratios(cell.baseline, kernel_seconds));
  p.static_ratio =
      median_with_interval(ratios(cell.static_reference, kernel_seconds));
  p.precision_percent =
      std::max(half_width_percent(p.ratio), half_width_percent(p.speedup));
  p.gb_per_s = gb_per_s(cell.elements, p.summary.median);
  // The ceiling uses only the rounds the kernel took part in, so that it matches the kernel's own
  // median.
  const std::vector<double> paired_reference(
      cell.reference.begin(),
      cell.reference.begin() +
          static_cast<std::ptrdiff_t>(
              std::min(kernel_seconds.size(), cell.reference.size())));
  p.ceiling_gb_per_s =
      gb_per_s(cell.elements, summarise(paired_reference).median);
  // Six rounds give each half three. With an odd number the middle round is left out: 7 rounds
  // compare the first three with the last three. Drift means that the two intervals do not
  // overlap.
  if (ratio.size() >= 6) {
    const auto half = static_cast<std::ptrdiff_t>(ratio.size() / 2);
    p.first_half = median_with_interval({ratio.begin(), ratio.begin() + half});
    p.second_half = median_with_interval({ratio.end() - half, ratio.end()});
    p.drifted = disjoint(p.first_half, p.second_half);
  }
  return p;
}

// Returns one count per thread count and size, and one point per kernel for each of them. A wrong
// result is recorded but does not stop the sweep.
sweep_results run_sweep(const sweep_plan& plan, sweep_runner& runner,
                        const expected_sum& expected,
                        const sweep_progress& progress) {
  sweep_results results;
  results.elements = plan.sizes.empty() ? 0 : plan.sizes.back();
  const std::size_t kernels = plan.kernels.size();
  // points[k]: kernel k's points, threads-major then size.
  std::vector<std::vector<sweep_point>> points(kernels);

  // A selected sum is the baseline: its runs serve both, instead of
  // timing the same loop twice in every round.
  std::size_t sum_index = kernels;
  for (std::size_t k = 0; k < kernels; ++k) {
    // Compares the function, not the name. If no kernel matches, sum_index stays at the number of
    // kernels, and a separate baseline is entered below.
    if (plan.kernels[k].fn == sum) sum_index = k;
  }
  static const named_kernel baseline_kernel{"sum", sum};
  // The time for a thread count is shared evenly: 10 s over 4 sizes leaves 2.5 s per cell. The
  // lower bound of 1 avoids dividing by zero.
  const double cell_budget =
      plan.max_seconds / static_cast<double>(std::max<std::size_t>(
                             plan.sizes.size(), std::size_t{1}));

  sweep_position where;
  where.counts = plan.threads.size();
  where.sizes = plan.sizes.size();
  where.min_rounds = plan.repetitions;
  where.count_budget = plan.max_seconds;

  for (std::size_t t = 0; t < plan.threads.size(); ++t) {
    const std::uint32_t threads = plan.threads[t];
    const double count_start = runner.now();
    // The placement is made once per thread count and shared by all its sizes.
    const std::vector<int> cpus = runner.prepare(threads);
    where.threads = threads;
    where.count_index = t;

    for (std::size_t s = 0; s < plan.sizes.size(); ++s) {
      const std::uint64_t elements = plan.sizes[s];
      const std::uint32_t want = expected(elements);
      sweep_count cell;
      cell.threads = threads;
      cell.elements = elements;
      cell.probe = elements == plan.probe_size;
      cell.cpus = cpus;
      const double start = runner.now();
      where.elements = elements;
      where.size_index = s;

      std::vector<entrant> entrants;
      auto enter = [&](std::string_view name, run_request::source what,
                       const named_kernel* kernel, std::size_t index,
                       std::vector<double>* feeds) {
        entrant e;
        e.name = name;
        e.request = {what, kernel, threads, elements, 1, want};
        e.kernel = index;
        e.feeds = feeds;
        entrants.push_back(std::move(e));
      };
      enter(kReferenceName, run_request::source::reference, nullptr, kernels,
            &cell.reference);
      enter(kStaticName, run_request::source::static_reference, nullptr,
            kernels, &cell.static_reference);
      if (sum_index == kernels) {
        enter(kBaselineName, run_request::source::kernel, &baseline_kernel,
              kernels, &cell.baseline);
      }
      for (std::size_t k = 0; k < kernels; ++k) {
        // A selected sum writes to the cell's baseline series, so its own seconds stay empty and
        // readers must follow feeds.
        enter(plan.kernels[k].name, run_request::source::kernel,
              &plan.kernels[k], k, k == sum_index ? &cell.baseline : nullptr);
      }
      auto is_kernel = [&](const entrant& e) { return e.kernel < kernels; };
      // References and the baseline run in every round: the kernels left
      // in it are paired with them.
      auto runs_this_round = [&](const entrant& e) {
        return !is_kernel(e) || e.active || e.kernel == sum_index;
      };
      auto active_kernels = [&] {
        return static_cast<std::uint32_t>(
            std::count_if(entrants.begin(), entrants.end(), [&](auto& e) {
              return is_kernel(e) && e.active;
            }));
      };

      // Calibration, warm-up and counted rounds all sample through here, so a wrong result is
      // noticed in any of them. It is listed once per entrant and cell.
      auto sample = [&](entrant& e) {
        if (progress) {
          where.name = e.name;
          where.count_elapsed = runner.now() - count_start;
          where.active_kernels = active_kernels();
          progress(where);
        }
        const timed_run run = runner.run(e.request);
        if (run.first_wrong_call != 0 && !e.wrong_reported) {
          const std::string_view name = e.name == kBaselineName ? "sum" : e.name;
          results.wrong.push_back({name, threads, want, run.result});
          e.wrong_reported = true;
        }
        e.result = run.result;
        return run;
      };

      // Calibration: one call of each tells how many make a sample of
      // min_sample_seconds. It also warms the caches and the team.
      where.warmup = true;
      where.round = 0;
      for (entrant& e : entrants) {
        const timed_run once = sample(e);
        // With a minimum of 0.003 s, a call of 0.0004 s gives 7.5, rounded up to 8 calls. A
        // reading of 0 keeps the single call, as it cannot be divided by.
        if (once.seconds > 0.0 && once.seconds < plan.min_sample_seconds) {
          e.request.calls = static_cast<std::uint32_t>(std::min<double>(
              kMaxCalls, std::ceil(plan.min_sample_seconds / once.seconds)));
        }
      }
      auto round = [&](bool counts) {
        for (entrant& e : entrants) {
          if (!runs_this_round(e)) continue;
          const timed_run run = sample(e);
          if (!counts) continue;
          // A selected sum keeps adding samples after it has converged, because the kernels still
          // running need a baseline for the same round.
          if (e.feeds != nullptr) {
            e.feeds->push_back(run.seconds);
          } else if (e.active) {
            e.seconds.push_back(run.seconds);
          }
        }
        if (!runner.placement_held()) ++cell.placement_repairs;
      };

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
        cell.rounds = r + 1;
        // Comes before the budget test, so the minimum number of rounds is completed even when
        // that overruns the budget.
        if (cell.rounds < plan.repetitions) continue;
        // Without a precision target the cell ends as soon as the minimum is met.
        if (plan.precision_percent <= 0.0) break;
        for (entrant& e : entrants) {
          if (!is_kernel(e) || !e.active) continue;
          const std::vector<double>& seconds =
              e.feeds != nullptr ? *e.feeds : e.seconds;
          if (reached(paired_point(e.name, seconds, cell),
                      plan.precision_percent)) {
            e.active = false;
          }
        }
        // The rounds only shrink as kernels leave, so the last one bounds
        // the next: stopping before it keeps the cell within its budget.
        const double elapsed = runner.now() - start;
        // With 2.5 s allowed, 2.3 s gone and a last round of 0.3 s, the cell stops, as 2.6 s would
        // exceed it. The elapsed time includes calibration and warm-up.
        if (active_kernels() == 0 || elapsed + round_seconds > cell_budget) {
          break;
        }
      }
      cell.elapsed_seconds = runner.now() - start;
      cell.reference_summary = summarise(cell.reference);
      cell.ceiling_gb_per_s =
          gb_per_s(elements, cell.reference_summary.median);
      cell.static_gb_per_s =
          gb_per_s(elements, summarise(cell.static_reference).median);
      // CPUs 0, 1, 0, 1 form a set of two for four threads, so the cell is oversubscribed. An
      // unpinned cell has no CPUs listed and is not flagged.
      cell.oversubscribed =
          !cell.cpus.empty() &&
          std::set<int>(cell.cpus.begin(), cell.cpus.end()).size() <
              cell.cpus.size();

      for (const entrant& e : entrants) {
        if (!is_kernel(e)) continue;
        sweep_point p =
            paired_point(e.name, e.feeds != nullptr ? *e.feeds : e.seconds, cell);
        p.result = e.result;
        p.probe = cell.probe;
        p.calls = e.request.calls;
        // Judged again on the final samples, since a selected sum may have gained rounds after it
        // converged.
        p.converged = reached(p, plan.precision_percent);
        points[e.kernel].push_back(std::move(p));
      }
      // The cell is moved only now because the entrants' feeds point into its series.
      results.counts.push_back(std::move(cell));
    }
  }
  // Points come out kernel by kernel, then by threads and size, whereas counts are ordered by
  // threads and size alone.
  for (std::vector<sweep_point>& of_kernel : points) {
    for (sweep_point& p : of_kernel) results.points.push_back(std::move(p));
  }
  return results;
}

}  // namespace parsum

// Catches a sweep loop that stops at the wrong time or pairs the wrong
// runs, or judges a cell by the wrong CPUs' caches: a kernel that leaves
// the rounds before its interval is tight (or before a 95 % interval
// exists at all), one that stays in them after it has converged, rounds
// that overrun the time budget or undercut the minimum, a ratio taken
// against a reference run of another round, a wrong result that is lost
// or reported once per run, and a cell's caches read off CPUs other than
// those its threads were placed on or assumed on. A scripted runner with a
// fake clock stands in for the kernels, so every count of rounds here is
// exact and nothing is timed.
// It also catches a batched sample timed from a cold start: one without
// its untimed warm call, or batch sizes taken from a cold calibration call.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "parsum/sweep/analysis/lesson_rounds.h"
#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep/analysis/paired.h"
#include "parsum/sweep/analysis/regime.h"
#include "parsum/sweep/measure/run.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

std::uint32_t unused_kernel(const std::uint32_t*, std::uint64_t) { return 0; }
std::uint32_t steady_fn(const std::uint32_t*, std::uint64_t) { return 0; }
std::uint32_t noisy_fn(const std::uint32_t*, std::uint64_t) { return 1; }

constexpr std::uint32_t kExpected = 42;
std::uint32_t expect(std::uint64_t) { return kExpected; }

// Every run takes the seconds its script gives for the run's index (the
// script repeats) and advances the clock by as much.
class scripted_runner : public sweep_runner {
 public:
  std::map<std::string, std::vector<double>> seconds;  // by kernel name
  std::map<std::string, std::vector<std::uint32_t>> results;
  std::map<std::string, int> calls;  // the calibration call included
  std::map<std::string, double> calibration;
  // What the calibration call takes when no warm call precedes it (else
  // as `calibration`): a cold start after the quiet wait.
  std::map<std::string, double> cold_calibration;
  std::vector<std::uint32_t> batch_sizes;  // of every request
  std::vector<bool> warmed;                // of every request
  // Every time at a size is this many times its script's (1 if absent).
  std::map<std::uint64_t, double> size_factor;
  // The calls (0-based after the calibration, as `seconds`) whose
  // evidence says the host took their whole time.
  std::map<std::string, std::set<int>> stolen;
  double clock = 0.0;

  std::vector<int> prepare(std::uint32_t) override { return {}; }
  timed_run run(const run_request& request) override {
    batch_sizes.push_back(request.calls);
    warmed.push_back(request.warm);
    switch (request.what) {
      case run_request::source::reference:
        return next("reference", request);
      case run_request::source::static_reference:
        return next("static", request);
      case run_request::source::thread_start:
        return next("thread start", request);
      case run_request::source::caller_start:
        return next("caller start", request);
      case run_request::source::barrier_start:
        return next("barrier start", request);
      case run_request::source::skeleton:
        return next(std::string(request.kernel->name) + " skeleton", request);
      case run_request::source::kernel:
        break;
    }
    return next(std::string(request.kernel->name), request);
  }
  double now() override { return clock; }

 private:
  // The calibration call comes first: it takes `calibration` seconds (1 s
  // unless given) and no time on the clock, so budgets below count rounds.
  //
  // A start reference without a script takes no time at all, so that the
  // tests of the rounds' budget count the runs of the kernels alone.
  timed_run next(const std::string& name, const run_request& request) {
    const int call = calls[name]++ - 1;
    const bool idle_start =
        (request.what == run_request::source::thread_start ||
         request.what == run_request::source::caller_start ||
         request.what == run_request::source::barrier_start) &&
        !seconds.count(name);
    double s = calibration.count(name) ? calibration.at(name) : 1.0;
    if (call < 0 && !request.warm && cold_calibration.count(name)) {
      s = cold_calibration.at(name);
    }
    if (idle_start) {
      s = 0.0;
    } else if (call >= 0) {
      const std::vector<double>& script =
          seconds.count(name) ? seconds.at(name) : seconds.at("reference");
      s = script[static_cast<std::size_t>(call) % script.size()];
    }
    if (const auto f = size_factor.find(request.elements);
        f != size_factor.end()) {
      s *= f->second;
    }
    if (call >= 0) clock += s * request.calls;
    // What a right run returns: the sum, or for a start reference the count
    // of its workers.
    timed_run run{s, request.expected, 0, {}};
    if (call >= 0 && stolen.count(name) && stolen.at(name).count(call)) {
      run.evidence.seconds = s * request.calls;
      run.evidence.steal_seconds = s * request.calls;
      run.evidence.steal_known = true;
    }
    if (const auto found = results.find(name); found != results.end()) {
      for (std::uint32_t c = 0; c < request.calls; ++c) {
        const auto& r = found->second;
        const std::uint32_t value =
            r[static_cast<std::size_t>(results_served[name]++) % r.size()];
        if (value != request.expected && run.first_wrong_call == 0) {
          run.result = value;
          run.first_wrong_call = c + 1;
        }
      }
    }
    return run;
  }
  std::map<std::string, std::size_t> results_served;
};

// The rounds and their analysis, as the program runs them, on a machine
// of unknown caches (every point then counts as in memory).
sweep_outcome analysed(const sweep_plan& plan, sweep_runner& runner,
                       const expected_sum& expected) {
  return analyse(run_sweep(plan, runner, expected,
                           precision_reached(plan.precision_percent)),
                 plan, machine{});
}

sweep_plan plan_of(std::vector<named_kernel> kernels, std::uint32_t minimum,
                   double precision, double budget, std::uint32_t warmup = 0) {
  sweep_plan plan;
  plan.kernels = std::move(kernels);
  plan.threads = {1};
  plan.sizes = {1000};
  plan.repetitions = minimum;
  plan.warmup = warmup;
  plan.precision_percent = precision;
  plan.max_seconds = budget;
  plan.pin = pin_mode::none;
  return plan;
}

TEST(SweepRounds, ASteadyKernelLeavesOnceA95PercentIntervalIsTight) {
  scripted_runner runner;
  runner.seconds = {{"reference", {1.0}}, {"sum", {2.0}}, {"steady", {1.25}}};
  const sweep_outcome r =
      analysed(plan_of({{"steady", steady_fn}}, 3, 2.0, 1000.0, 1), runner, expect);
  ASSERT_EQ(r.points.size(), 1u);
  const sweep_point& p = r.points[0];
  // Zero width from the third round on, but a 95 % interval of the median
  // needs six rounds: the kernel must not leave before.
  EXPECT_EQ(p.rounds, 6u);
  EXPECT_TRUE(p.converged);
  EXPECT_DOUBLE_EQ(p.ceiling_share.median, 0.8);
  EXPECT_DOUBLE_EQ(p.speedup.median, 1.6);
  EXPECT_GE(p.ceiling_share.confidence, 0.95);
  // Calibration, one warm-up round and the six counted ones, for every
  // runner.
  EXPECT_EQ(runner.calls["steady"], 8);
  EXPECT_EQ(runner.calls["reference"], 8);
  EXPECT_EQ(runner.calls["static"], 8);
  EXPECT_EQ(r.cells[0].rounds, 6u);
}

// In cache a kernel's share of the read reference is not reported, so the
// reference's noise must neither keep the kernel in the rounds nor count
// against its precision there; in memory the same noise is a reported
// figure and does both.
TEST(SweepRounds, AHiddenCeilingShareNeitherKeepsAKernelNorCountsAgainstIt) {
  scripted_runner in_cache_runner;
  in_cache_runner.seconds = {{"reference", {1.0, 3.0}},
                             {"static", {1.0}},
                             {"sum", {2.0}},
                             {"steady", {1.25}}};
  scripted_runner in_memory_runner = in_cache_runner;
  const sweep_plan plan = plan_of({{"steady", steady_fn}}, 3, 2.0, 1000.0);
  machine in_cache;
  in_cache.caches = {32u << 10, 256u << 10, 8u << 20, "L1d 32K"};
  const ceiling_rule applies = [&](const named_kernel& k,
                                   const cell_samples& c) {
    return cell_regime(k.sequential, c, in_cache) == regime::memory;
  };
  const sweep_outcome cached =
      analyse(run_sweep(plan, in_cache_runner, expect,
                        precision_reached(plan.precision_percent, applies)),
              plan, in_cache);
  const sweep_point& p = cached.points[0];
  EXPECT_FALSE(p.ceiling_applies);
  EXPECT_EQ(p.rounds, 6u);
  EXPECT_TRUE(p.converged);
  EXPECT_DOUBLE_EQ(p.precision_percent, 0.0);

  const sweep_outcome in_memory = analysed(plan, in_memory_runner, expect);
  const sweep_point& q = in_memory.points[0];
  EXPECT_TRUE(q.ceiling_applies);
  EXPECT_GT(q.rounds, 6u);
  EXPECT_FALSE(q.converged);
  EXPECT_GT(q.precision_percent, 2.0);
}

TEST(SweepRounds, ANoisyKernelRunsUntilTheNextRoundWouldOverrunTheBudget) {
  scripted_runner runner;
  // Rounds (reference, static read, sum, kernel) cost 4 s and 6 s in turn.
  // Budget 20 s: after 4, 10 and 14 s another round still fits; at 20 s
  // the next would not.
  runner.seconds = {
      {"reference", {1.0}}, {"sum", {1.0}}, {"noisy", {1.0, 3.0}}};
  const sweep_outcome r = analysed(plan_of({{"noisy", noisy_fn}}, 2, 2.0, 20.0),
                                    runner, expect);
  EXPECT_EQ(r.points[0].rounds, 4u);
  EXPECT_FALSE(r.points[0].converged);
  EXPECT_LE(r.cells[0].elapsed_seconds, 20.0);
}

TEST(SweepRounds, TheMinimumRoundsRunEvenBeyondTheBudget) {
  scripted_runner runner;
  runner.seconds = {
      {"reference", {1.0}}, {"sum", {1.0}}, {"noisy", {1.0, 3.0}}};
  const sweep_outcome r = analysed(plan_of({{"noisy", noisy_fn}}, 7, 2.0, 1.0),
                                    runner, expect);
  EXPECT_EQ(r.points[0].rounds, 7u);
}

TEST(SweepRounds, PrecisionZeroRunsExactlyTheMinimum) {
  scripted_runner runner;
  runner.seconds = {{"reference", {1.0}},
                    {"sum", {1.0}},
                    {"noisy", {1.0, 3.0}},
                    {"steady", {1.0}}};
  const sweep_outcome r = analysed(
      plan_of({{"noisy", noisy_fn}, {"steady", steady_fn}}, 9, 0.0, 1e9),
      runner, expect);
  for (const sweep_point& p : r.points) {
    EXPECT_EQ(p.rounds, 9u) << p.kernel;
    EXPECT_FALSE(p.converged) << p.kernel << ": no target was set";
  }
}

// The caches a cell is judged by are those of the CPUs the measuring put
// (or, unpinned, assumed) its threads on, not a second guess by the
// analysis: here the runner assumes CPUs 1 and 2, one in each L3 domain,
// where the first CPUs of the mask (0 and 1) share one.
class assuming_runner : public scripted_runner {
 public:
  std::vector<int> pinned;  // what prepare places the threads on
  std::vector<int> prepare(std::uint32_t) override { return pinned; }
  std::vector<int> assumed_cpus(std::uint32_t) override { return {1, 2}; }
};

TEST(SweepRounds, ACellIsJudgedByTheCachesOfTheCpusTheMeasuringAssumed) {
  machine m;
  for (int cpu = 0; cpu < 4; ++cpu) {
    m.topology.push_back({cpu, cpu < 2 ? 0 : 2, cpu, 8u << 20});
  }
  sweep_plan plan = plan_of({{"steady", steady_fn}}, 3, 0.0, 1e9);
  plan.threads = {2};
  struct placement_case {
    const char* name;
    std::vector<int> pinned;
    std::vector<int> judged_by;
    std::uint64_t llc_bytes;
  };
  for (const placement_case& c : std::vector<placement_case>{
           {"unpinned", {}, {1, 2}, 16u << 20},
           {"pinned", {0, 1}, {0, 1}, 8u << 20}}) {
    assuming_runner runner;
    runner.seconds = {{"reference", {1.0}}, {"sum", {1.0}}, {"steady", {1.0}}};
    runner.pinned = c.pinned;
    const sweep_samples samples =
        run_sweep(plan, runner, expect, precision_reached(0.0));
    ASSERT_EQ(samples.cells.size(), 1u);
    EXPECT_EQ(samples.cells[0].assumed_cpus, c.judged_by) << c.name;
    EXPECT_EQ(cell_llc_bytes(samples.cells[0], m), c.llc_bytes) << c.name;
  }
}

// The budget goes where the noise is: once the steady kernel has left, the
// rounds go on with the noisy one, still paired with a reference and a
// baseline run each.
TEST(SweepRounds, AConvergedKernelLeavesWhileTheOthersGoOn) {
  scripted_runner runner;
  runner.seconds = {{"reference", {1.0}},
                    {"sum", {1.0}},
                    {"steady", {0.5}},
                    {"noisy", {1.0, 3.0}}};
  const sweep_outcome r = analysed(
      plan_of({{"steady", steady_fn}, {"noisy", noisy_fn}}, 5, 2.0, 60.0),
      runner, expect);
  ASSERT_EQ(r.points.size(), 2u);
  EXPECT_EQ(r.points[0].rounds, 6u);
  EXPECT_TRUE(r.points[0].converged);
  EXPECT_EQ(runner.calls["steady"], 1 + 6);
  const std::uint32_t noisy_rounds = r.points[1].rounds;
  EXPECT_GT(noisy_rounds, 6u);
  const int calls = 1 + static_cast<int>(noisy_rounds);
  EXPECT_EQ(runner.calls["noisy"], calls);
  EXPECT_EQ(runner.calls["reference"], calls);
  EXPECT_EQ(runner.calls["static"], calls);
  EXPECT_EQ(runner.calls["sum"], calls);
  EXPECT_EQ(r.cells[0].reference.size(), noisy_rounds);
}

// A slow moment of the machine in one round hits the reference, the
// baseline and the kernel alike; the paired ratio cancels it.
TEST(SweepRounds, RatiosPairRunsOfTheSameRound) {
  scripted_runner runner;
  runner.seconds = {{"reference", {1.0, 1.0, 4.0, 1.0, 1.0, 2.0}},
                    {"sum", {2.0, 2.0, 8.0, 2.0, 2.0, 4.0}},
                    {"steady", {1.25, 1.25, 5.0, 1.25, 1.25, 2.5}}};
  const sweep_outcome r = analysed(
      plan_of({{"steady", steady_fn}}, 6, 0.0, 1e9), runner, expect);
  const sweep_point& p = r.points[0];
  EXPECT_DOUBLE_EQ(p.ceiling_share.low, 0.8);
  EXPECT_DOUBLE_EQ(p.ceiling_share.high, 0.8);
  EXPECT_DOUBLE_EQ(p.speedup.low, 1.6);
  EXPECT_DOUBLE_EQ(p.speedup.high, 1.6);
  EXPECT_DOUBLE_EQ(p.precision_percent, 0.0);
  EXPECT_EQ(p.seconds.size(), 6u);
  // GB/s from the median time: 1000 elements, 4000 bytes, 1.25 s.
  EXPECT_DOUBLE_EQ(p.gb_per_s, 4000.0 / 1.25 / 1e9);
}

TEST(SweepRounds, ASelectedSumIsTheBaselineAndIsTimedOncePerRound) {
  scripted_runner runner;
  runner.seconds = {{"reference", {1.0}}, {"sum", {2.0}}};
  const sweep_outcome r = analysed(plan_of({sequential_kernel()}, 6, 0.0, 1e9),
                                    runner, expect);
  EXPECT_EQ(runner.calls["sum"], 1 + 6);
  EXPECT_DOUBLE_EQ(r.points[0].speedup.median, 1.0);
  EXPECT_DOUBLE_EQ(r.points[0].ceiling_share.median, 0.5);
}

TEST(SweepRounds, AWrongResultIsReportedOncePerKernelAndCount) {
  scripted_runner runner;
  runner.seconds = {{"reference", {1.0}}, {"sum", {1.0}}, {"flaky", {1.0}}};
  // Right, right, wrong, right, wrong: the third call of five is the first
  // bad one; the calibration's and the warm-up's calls count too.
  runner.results = {{"flaky", {kExpected, kExpected, 7, kExpected, 9}}};
  const sweep_outcome r =
      analysed(plan_of({{"flaky", unused_kernel}}, 4, 0.0, 1e9, 1), runner, expect);
  ASSERT_EQ(r.wrong.size(), 1u);
  EXPECT_EQ(r.wrong[0].kernel, "flaky");
  EXPECT_EQ(r.wrong[0].got, 7u);
  EXPECT_EQ(r.wrong[0].expected, kExpected);
}

cell_samples cell_of(std::vector<double> reference,
                    std::vector<double> baseline) {
  cell_samples cell;
  cell.threads = 1;
  cell.elements = 1000;
  cell.static_reference = reference;
  cell.reference = std::move(reference);
  cell.baseline = std::move(baseline);
  return cell;
}

// A sample shorter than the minimum becomes k back-to-back calls, k from
// the calibration call: 1/4096 s a call and 1/1024 s a sample make four.
TEST(SweepRounds, ShortSamplesBatchEnoughCallsToLastTheMinimum) {
  scripted_runner runner;
  runner.seconds = {{"reference", {0.1e-3}}, {"sum", {2.0}}, {"fast", {0.2e-3}}};
  runner.calibration = {{"fast", 1.0 / 4096}, {"reference", 2.0}, {"sum", 2.0},
                        {"static", 3e-3}};
  sweep_plan plan = plan_of({{"fast", steady_fn}}, 6, 0.0, 1e9);
  plan.min_sample_seconds = 1.0 / 1024;
  const sweep_outcome r = analysed(plan, runner, expect);
  EXPECT_EQ(r.points[0].calls, 4u);
  // Five runs a round: both reads, the thread start, the baseline and the
  // kernel. Calibration first, one call each; then 4 for the fast kernel
  // only (the thread start's sample takes no time here, so it stays at 1).
  EXPECT_EQ(runner.batch_sizes.size(), 5u * 7);
  for (std::size_t i = 5; i < runner.batch_sizes.size(); ++i) {
    EXPECT_EQ(runner.batch_sizes[i], i % 5 == 4 ? 4u : 1u) << i;
  }
}

// Every batched sample and the calibration start with the untimed warm
// call; the batch is sized from the warm calibration call (1/4096 s: four
// calls), not from the cold one (1/1500 s: two). A single-call sample goes
// without: in memory a cold call costs what a warm one does.
TEST(SweepRounds, EveryBatchedSampleStartsWithAWarmCall) {
  scripted_runner runner;
  runner.seconds = {{"reference", {0.1e-3}}, {"sum", {2.0}}, {"fast", {0.2e-3}}};
  runner.calibration = {{"fast", 1.0 / 4096}, {"reference", 2.0}, {"sum", 2.0},
                        {"static", 3e-3}};
  runner.cold_calibration = {{"fast", 1.0 / 1500}};
  sweep_plan plan = plan_of({{"fast", steady_fn}}, 6, 0.0, 1e9, 2);
  plan.min_sample_seconds = 1.0 / 1024;
  const sweep_outcome r = analysed(plan, runner, expect);
  EXPECT_EQ(r.points[0].calls, 4u);
  // Five runs a round, as above; calibration, two warm-up rounds, six
  // counted ones.
  ASSERT_EQ(runner.batch_sizes.size(), 5u * 9);
  for (std::size_t i = 0; i < runner.batch_sizes.size(); ++i) {
    const bool calibration = i < 5;
    EXPECT_EQ(runner.warmed[i], calibration || runner.batch_sizes[i] > 1) << i;
  }
}

// The design limit is thread start plus static read of the same round, over
// the kernel of that round: with times that alternate from round to round,
// only that pairing gives one ratio for every round (a zero-width
// interval); the medians' ratio, or a pairing off by one round, would not.
// The barrier kernel's limit takes the barrier skeleton's series instead,
// a kernel that works on its caller too the caller start's. A statically
// divided kernel that starts no threads has the static read as its design
// (its skeleton); a round-robin one has none.
TEST(SweepRounds, DesignLimitIsThePairedStartPlusStaticRead) {
  scripted_runner runner;
  runner.seconds = {{"reference", {1.0}},
                    {"static", {1.0, 2.0}},
                    {"thread start", {1.0, 0.5}},
                    {"barrier start", {2.0, 1.0}},
                    {"caller start", {0.5, 1.5}},
                    {"sum", {4.0}},
                    {"starts", {2.5, 3.125}},  // limit 2, 2.5: 0.8 each
                    {"meets", {3.0, 3.0}},     // limit 3, 3: 1.0 each
                    {"joins", {3.0, 7.0}},     // limit 1.5, 3.5: 0.5 each
                    {"omp", {2.0, 4.0}},       // static 1, 2: 0.5 each
                    {"rr", {2.0}}};
  const sweep_plan plan = plan_of(
      {{"starts", steady_fn, false, work_division::blocks, {},
        start_cost::threads},
       {"meets", steady_fn, false, work_division::blocks, {},
        start_cost::threads_and_barrier},
       {"joins", steady_fn, false, work_division::blocks, {},
        start_cost::threads_but_caller},
       {"omp", steady_fn},
       {"rr", steady_fn, false, work_division::round_robin}},
      6, 0.0, 1e9);
  const sweep_outcome r = analysed(plan, runner, expect);
  ASSERT_EQ(r.points.size(), 5u);
  const sweep_point& starts = r.points[0];
  ASSERT_TRUE(starts.design_applies);
  EXPECT_EQ(starts.design_share.n, 6u);
  EXPECT_DOUBLE_EQ(starts.design_share.median, 0.8);
  EXPECT_DOUBLE_EQ(starts.design_share.low, 0.8);
  EXPECT_DOUBLE_EQ(starts.design_share.high, 0.8);
  EXPECT_DOUBLE_EQ(starts.start_seconds, 0.75);  // median of 1, 0.5, ...
  const sweep_point& meets = r.points[1];
  ASSERT_TRUE(meets.design_applies);
  EXPECT_DOUBLE_EQ(meets.design_share.low, 1.0);
  EXPECT_DOUBLE_EQ(meets.design_share.high, 1.0);
  const sweep_point& joins = r.points[2];
  ASSERT_TRUE(joins.design_applies);
  EXPECT_DOUBLE_EQ(joins.design_share.low, 0.5);
  EXPECT_DOUBLE_EQ(joins.design_share.high, 0.5);
  EXPECT_DOUBLE_EQ(joins.start_seconds, 1.0);
  const sweep_point& omp = r.points[3];
  ASSERT_TRUE(omp.design_applies);
  EXPECT_DOUBLE_EQ(omp.design_share.low, 0.5);
  EXPECT_DOUBLE_EQ(omp.design_share.high, 0.5);
  EXPECT_FALSE(r.points[4].design_applies);
  // The start references ran in every round, the skeleton because a
  // kernel meets its workers at a barrier.
  EXPECT_EQ(r.cells[0].thread_start.size(), 6u);
  EXPECT_EQ(r.cells[0].barrier_start.size(), 6u);
  EXPECT_EQ(r.cells[0].caller_start.size(), 6u);
  EXPECT_DOUBLE_EQ(r.cells[0].thread_start_time.median, 0.75);
}

// A kernel with a design skeleton has its skeleton timed in its own
// rounds, each run beside it (the order swapped every other round), and
// its % design is the skeleton's
// time over its own, round by round (alternating times: any other pairing
// would not give one ratio); once the kernel leaves, so does its skeleton.
TEST(SweepRounds, ASkeletonRunsBesideItsKernelInItsRoundsAndIsItsDesign) {
  scripted_runner runner;
  runner.seconds = {{"reference", {1.0}},   {"sum", {4.0}},
                    {"built", {2.0}},       {"built skeleton", {1.8}},
                    {"noisy", {1.0, 3.0}},  {"noisy skeleton", {0.5, 1.5}}};
  std::vector<std::string> order;
  struct recording : scripted_runner {
    std::vector<std::string>* names;
    timed_run run(const run_request& request) override {
      if (request.kernel != nullptr) {
        names->push_back(
            std::string(request.kernel->name) +
            (request.what == run_request::source::skeleton ? " skeleton" : ""));
      }
      return scripted_runner::run(request);
    }
  };
  recording rec;
  rec.seconds = runner.seconds;
  rec.names = &order;
  const sweep_plan plan = plan_of(
      {{"built", steady_fn, false, work_division::blocks, {},
        start_cost::threads, steady_fn},
       {"noisy", steady_fn, false, work_division::blocks, {},
        start_cost::threads, steady_fn}},
      6, 1.0, 200.0);
  const sweep_outcome r = analysed(plan, rec, expect);
  ASSERT_EQ(r.points.size(), 2u);
  const sweep_point& built = r.points[0];
  EXPECT_EQ(built.rounds, 6u);  // converged at once
  ASSERT_TRUE(built.design_applies);
  EXPECT_DOUBLE_EQ(built.design_share.low, 0.9);
  EXPECT_DOUBLE_EQ(built.design_share.high, 0.9);
  EXPECT_EQ(built.skeleton.size(), built.seconds.size());
  const sweep_point& noisy = r.points[1];
  EXPECT_GT(noisy.rounds, built.rounds);
  EXPECT_EQ(noisy.skeleton.size(), noisy.seconds.size());
  EXPECT_DOUBLE_EQ(noisy.design_share.low, 0.5);
  EXPECT_DOUBLE_EQ(noisy.design_share.high, 0.5);
  // Calibration and six rounds of the converged kernel's skeleton, no more.
  EXPECT_EQ(rec.calls["built skeleton"], 1 + 6);
  EXPECT_EQ(rec.calls["noisy skeleton"], rec.calls["noisy"]);
  // Beside its kernel in every round, before it in some and after it in
  // others.
  int before = 0;
  int after = 0;
  const std::string suffix = " skeleton";
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& name = order[i];
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string kernel = name.substr(0, name.size() - suffix.size());
    const bool precedes = i + 1 < order.size() && order[i + 1] == kernel;
    const bool follows = i > 0 && order[i - 1] == kernel;
    EXPECT_TRUE(precedes || follows) << name << " at " << i;
    before += precedes ? 1 : 0;
    after += follows && !precedes ? 1 : 0;
  }
  EXPECT_GE(before, 6);
  EXPECT_GE(after, 6);
}

// Without a kernel that meets its workers at a barrier, or one that works
// on its caller, those starts are not run at all: they would only
// lengthen the rounds.
TEST(SweepRounds, TheOtherStartsRunOnlyForKernelsThatPayThem) {
  scripted_runner runner;
  runner.seconds = {{"reference", {1.0}}, {"sum", {2.0}}, {"omp", {2.0}}};
  analysed(plan_of({{"omp", steady_fn}}, 6, 0.0, 1e9), runner, expect);
  EXPECT_EQ(runner.calls.count("barrier start"), 0u);
  EXPECT_EQ(runner.calls.count("caller start"), 0u);
  EXPECT_EQ(runner.calls["thread start"], 1 + 6);
}

std::uint32_t g_calls_seen = 0;
// Right on every call but the third of each five.
std::uint32_t wrong_on_third_call(const std::uint32_t* data,
                                  std::uint64_t count) {
  const std::uint32_t right = sum(data, count);
  return ++g_calls_seen % 5 == 3 ? right + 1 : right;
}

TEST(SweepRounds, EveryCallOfABatchIsChecked) {
  std::vector<std::uint32_t> data(1000, 3);
  kernel_runner runner(data.data(), pin_mode::none, {});
  const named_kernel kernel{"wrong_on_third_call", wrong_on_third_call};
  g_calls_seen = 0;
  const timed_run run = runner.run(
      {run_request::source::kernel, &kernel, 1, data.size(), 5, 3000});
  EXPECT_EQ(g_calls_seen, 5u);
  EXPECT_EQ(run.first_wrong_call, 3u);
  EXPECT_EQ(run.result, 3001u);
  const timed_run fine = runner.run(
      {run_request::source::reference, nullptr, 2, data.size(), 4, 3000});
  EXPECT_EQ(fine.first_wrong_call, 0u);
  EXPECT_EQ(fine.result, 3000u);
}

// Reads the whole array whatever count it is given: right only at the
// largest size.
const std::uint32_t* g_whole_array = nullptr;
std::uint64_t g_whole_count = 0;
std::uint32_t ignores_the_count(const std::uint32_t*, std::uint64_t) {
  return sum(g_whole_array, g_whole_count);
}

// The sizes are prefixes of one array: each is checked against its own
// closed-form sum, so a kernel that reads past its prefix is caught at
// every smaller size, and the right kernels pass at all of them.
TEST(SweepRounds, EverySizeIsCheckedAgainstItsOwnSum) {
  std::vector<std::uint32_t> data(4099);
  fill_with_indices(data.data(), data.size());
  g_whole_array = data.data();
  g_whole_count = data.size();
  kernel_runner runner(data.data(), pin_mode::none, {});
  sweep_plan plan = plan_of({{"sum_par", sum_par},
                             {"sum_cpp_mtx", sum_cpp_mtx},
                             {"ignores_the_count", ignores_the_count}},
                            2, 0.0, 1e9);
  plan.sizes = {1, 10, 1000, 4099};
  plan.min_sample_seconds = 0.0;
  const sweep_outcome r = analysed(plan, runner, expected_index_sum);
  ASSERT_EQ(r.wrong.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.wrong[i].kernel, "ignores_the_count");
    EXPECT_EQ(r.wrong[i].expected, expected_index_sum(plan.sizes[i]));
    EXPECT_EQ(r.wrong[i].got, expected_index_sum(4099));
  }
  for (const sweep_point& p : r.points) {
    EXPECT_EQ(p.result, p.kernel == "ignores_the_count"
                            ? expected_index_sum(4099)
                            : expected_index_sum(p.elements))
        << p.kernel << " at " << p.elements;
  }
}

TEST(SweepRounds, DriftBetweenTheHalvesIsFlagged) {
  // The kernel slows down for good halfway through: each half is tight,
  // and they disagree.
  const std::vector<double> reference(12, 1.0), baseline(12, 2.0);
  std::vector<double> kernel(6, 1.0);
  kernel.insert(kernel.end(), 6, 1.5);
  const sweep_point drifted =
      paired_point("k", kernel, cell_of(reference, baseline));
  EXPECT_TRUE(drifted.drifted);
  std::vector<double> alternating;
  for (int i = 0; i < 12; ++i) alternating.push_back(i % 2 == 0 ? 1.0 : 1.5);
  EXPECT_FALSE(
      paired_point("k", alternating, cell_of(reference, baseline)).drifted);
}

// ---- where the rounds go ------------------------------------------------------

// Catches rounds spent where nothing is left to learn, or withheld where
// something is: a kernel whose every lesson is already decided at a cell
// (a pair 3x apart, or one the same within the equivalence margin) that
// stays in the rounds until the budget, one that leaves while a pair it is
// in is still undecided, and sum_par, whose own figures the memory-bound
// lesson states, leaving because its pairs are decided.
named_kernel scripted(std::string_view name, kernel_fn fn) {
  named_kernel k = *find_kernel(name);
  k.fn = fn;
  k.skeleton = nullptr;
  return k;
}

struct lesson_rounds_case {
  const char* name;
  std::vector<std::string_view> kernels;
  std::map<std::string, std::vector<double>> seconds;
  std::vector<bool> leave_early;  // by kernel: at the minimum rounds
};

TEST(SweepRounds, AKernelWhoseLessonsAreDecidedLeavesTheRounds) {
  const std::vector<lesson_rounds_case> cases = {
      {"false sharing 3x: both decided",
       {"sum_par_rr", "sum_par_rr_no_cache"},
       {{"sum_par_rr", {1.0, 1.3}}, {"sum_par_rr_no_cache", {3.0, 3.9}}},
       {true, true}},
      {"the same within the margin: both decided",
       {"sum_par_rr", "sum_par_rr_no_cache"},
       {{"sum_par_rr", {1.0, 1.3}}, {"sum_par_rr_no_cache", {1.02, 1.31}}},
       {true, true}},
      {"1.2x apart, noisy: neither decided",
       {"sum_par_rr", "sum_par_rr_no_cache"},
       {{"sum_par_rr", {1.0, 1.3}}, {"sum_par_rr_no_cache", {1.56, 1.2}}},
       {false, false}},
      {"a barrier 3x dearer: its side is decided, as the finding states it",
       {"sum_loc_cpp", "sum_cpp_bar"},
       {{"sum_loc_cpp", {1.0, 1.3}}, {"sum_cpp_bar", {3.0, 3.9}}},
       {true, true}},
      {"a barrier 1.2x dearer, noisy: undecided",
       {"sum_loc_cpp", "sum_cpp_bar"},
       {{"sum_loc_cpp", {1.0, 1.3}}, {"sum_cpp_bar", {1.56, 1.2}}},
       {false, false}},
      {"sum_par states its own figures: it stays",
       {"sum_par", "sum_par_rr"},
       {{"sum_par", {1.0, 1.3}}, {"sum_par_rr", {3.0, 3.9}}},
       {false, true}},
  };
  for (const lesson_rounds_case& c : cases) {
    std::vector<named_kernel> kernels;
    for (std::string_view name : c.kernels) {
      kernels.push_back(scripted(name, noisy_fn));
    }
    const sweep_plan plan = plan_of(kernels, 5, 2.0, 200.0);
    scripted_runner runner;
    runner.seconds = c.seconds;
    runner.seconds["reference"] = {1.0};
    runner.seconds["sum"] = {1.0};
    const sweep_samples samples =
        run_sweep(plan, runner, expect, precision_reached(2.0), {},
                  lessons_decided(plan.kernels));
    ASSERT_EQ(samples.kernels.size(), kernels.size()) << c.name;
    for (std::size_t k = 0; k < kernels.size(); ++k) {
      const std::size_t rounds = samples.kernels[k].seconds.size();
      EXPECT_EQ(samples.kernels[k].left_decided, c.leave_early[k])
          << c.name << ": " << c.kernels[k];
      if (c.leave_early[k]) {
        EXPECT_EQ(rounds, 5u) << c.name << ": " << c.kernels[k];
      } else {
        EXPECT_GT(rounds, 20u) << c.name << ": " << c.kernels[k];
      }
    }
  }
}

// Catches a count's budget split so that the largest array, whose rounds
// are the longest, gets as many seconds as the smallest and so a fraction
// of its rounds; and time a cell left unspent lost to the cells after it.
TEST(SweepRounds, ACountsBudgetBuysItsCellsAlikeRoundsAndPassesOnWhatIsLeft) {
  sweep_plan plan = plan_of({{"noisy", noisy_fn}}, 2, 2.0, 100.0);
  plan.threads = {1, 2};
  plan.sizes = {1000, 2000};
  scripted_runner runner;
  runner.seconds = {{"reference", {1.0}}, {"sum", {1.0}}, {"noisy", {1.0, 3.0}}};
  runner.size_factor = {{2000, 4.0}};
  const sweep_samples samples =
      run_sweep(plan, runner, expect, precision_reached(2.0));
  ASSERT_EQ(samples.cells.size(), 4u);
  // The first count has timed no round of the large cell before it: an even
  // split. From then on the rounds are alike in number, not in seconds.
  // At the first count the large cell, not timed yet, is taken as the
  // small one's round scaled by its elements: it gets the larger share.
  EXPECT_GT(samples.cells[1].elapsed_seconds, samples.cells[0].elapsed_seconds);
  const cell_samples& small = samples.cells[2];
  const cell_samples& large = samples.cells[3];
  EXPECT_LE(small.elapsed_seconds, 100.0 / 5 + 1e-9);
  EXPECT_NEAR(static_cast<double>(small.rounds),
              static_cast<double>(large.rounds), 2.0);
  for (std::size_t t = 0; t < 2; ++t) {
    EXPECT_LE(samples.cells[2 * t].elapsed_seconds +
                  samples.cells[2 * t + 1].elapsed_seconds,
              100.0 + 24.0)
        << "count " << t << ": beyond the budget by more than a round";
  }
  // A small cell that is done early leaves its time to the large one.
  runner = scripted_runner{};
  runner.seconds = {{"reference", {1.0}}, {"sum", {1.0}}, {"noisy", {1.0, 3.0}}};
  runner.size_factor = {{2000, 4.0}};
  plan.threads = {1};
  const converged_rule small_done = [](const named_kernel&,
                                       const std::vector<double>&,
                                       const cell_samples& c) {
    return c.elements == 1000;
  };
  const sweep_samples early = run_sweep(plan, runner, expect, small_done);
  EXPECT_GT(early.cells[1].elapsed_seconds, 100.0 / 2);
  EXPECT_LE(early.cells[0].elapsed_seconds + early.cells[1].elapsed_seconds,
            100.0 + 24.0);
  // A count that is done early leaves its time to the next.
  runner = scripted_runner{};
  runner.seconds = {{"reference", {1.0}}, {"sum", {1.0}}, {"noisy", {1.0, 3.0}}};
  plan.threads = {1, 2};
  plan.sizes = {1000};
  const converged_rule first_done = [](const named_kernel&,
                                       const std::vector<double>&,
                                       const cell_samples& c) {
    return c.threads == 1;
  };
  const sweep_samples carried = run_sweep(plan, runner, expect, first_done);
  ASSERT_EQ(carried.cells.size(), 2u);
  EXPECT_GT(carried.cells[1].elapsed_seconds, 100.0 + 50.0);
  EXPECT_LE(carried.cells[0].elapsed_seconds + carried.cells[1].elapsed_seconds,
            200.0 + 8.0);
}

// Catches the cheap cells of one thread held to a sliver of their count by
// their rounds' cost: 8 rounds, an interval as wide as their range, while
// the 1 GiB cell after them left half the count unused. At one thread no
// cell gets less than half an even split of what is left; the probe of the
// fixed cost, which no lesson reads, is not held up by it.
TEST(SweepRounds, AtOneThreadNoCellGetsLessThanHalfAnEvenSplit) {
  for (const bool probe : {false, true}) {
    SCOPED_TRACE(probe ? "probe" : "size");
    // A budget of many rounds (about 6 s each at the small size), so that
    // the shares, not the minimum rounds, set each cell's.
    sweep_plan plan = plan_of({{"noisy", noisy_fn}}, 2, 2.0, 1000.0);
    plan.threads = {1};
    // The probe is a size of its own, measured beside those asked for.
    plan.probe_size = probe ? 1000 : 0;
    plan.sizes = probe ? std::vector<std::uint64_t>{16000}
                       : std::vector<std::uint64_t>{1000, 16000};
    scripted_runner runner;
    runner.seconds = {{"reference", {1.0}}, {"sum", {1.0}}, {"noisy", {1.0, 3.0}}};
    runner.size_factor = {{16000, 16.0}};
    const sweep_samples samples =
        run_sweep(plan, runner, expect, precision_reached(2.0));
    ASSERT_EQ(samples.cells.size(), 2u);
    const cell_samples& small = samples.cells[0];
    const cell_samples& large = samples.cells[1];
    // By its rounds' cost the small cell's share is a seventeenth (the
    // large cell, not timed yet, is its round scaled by the elements).
    if (probe) {
      EXPECT_LT(small.elapsed_seconds, 1000.0 / 10);
    } else {
      EXPECT_NEAR(small.elapsed_seconds, 1000.0 / 4, 6.0);
      EXPECT_GT(small.rounds, 2 * large.rounds);
    }
    EXPECT_LE(small.elapsed_seconds + large.elapsed_seconds, 1000.0 + 6.0 * 16)
        << "beyond the budget by more than a round";
  }
}

// ---- the time left ----------------------------------------------------------

// Catches a progress estimate that promises too little: one that leaves out
// the calibration, the warm-up or the minimum rounds, that stops counting a
// cell's rounds once its budget is spent (the "0 s left" of a run with
// rounds still to go), or that takes the cells still to come as free. On
// the scripted clock every round takes as long at every count, so the time
// left is known exactly at every run and the estimate must not fall below
// it; with a fixed number of rounds it must not be a useless multiple of
// it either.
struct time_left_case {
  const char* name;
  std::vector<std::uint32_t> threads;
  std::vector<std::uint64_t> sizes;
  std::uint32_t warmup;
  std::uint32_t repetitions;
  double precision;  // 0: exactly the minimum rounds
  double budget;     // per count
};

void PrintTo(const time_left_case& c, std::ostream* os) { *os << c.name; }

class SweepTimeLeft : public testing::TestWithParam<time_left_case> {};

TEST_P(SweepTimeLeft, NeverBelowTheTimeActuallyLeftNorZeroWhileWorkRemains) {
  const time_left_case& c = GetParam();
  sweep_plan plan = plan_of({{"noisy", noisy_fn}, {"steady", steady_fn}},
                            c.repetitions, c.precision, c.budget, c.warmup);
  plan.threads = c.threads;
  plan.sizes = c.sizes;
  scripted_runner runner;
  runner.seconds = {{"reference", {1.0}}, {"sum", {1.0}},
                    {"noisy", {1.0}}, {"steady", {1.0}}};
  std::vector<std::pair<double, double>> seen;  // clock, estimate
  const sweep_progress progress = [&](const sweep_position& where) {
    seen.emplace_back(runner.clock, where.seconds_left);
  };
  // A kernel never converges: every cell with a budget runs to it.
  const converged_rule never = [](const named_kernel&,
                                  const std::vector<double>&,
                                  const cell_samples&) { return false; };
  run_sweep(plan, runner, expect, never, progress);
  const double end = runner.clock;
  // The calibration takes no time on this clock, so the first round is
  // the first thing timed: until it ends the estimate is the pace of its
  // samples so far, from its end on it must bound the time left.
  // The two reads, sum and both kernels (the thread start takes none).
  const double first_round = 5.0;
  ASSERT_FALSE(seen.empty());
  for (const auto& [clock, estimate] : seen) {
    const double actual = end - clock;
    if (estimate < 0.0) {
      EXPECT_LT(clock, first_round) << "unknown after the first round";
      continue;
    }
    EXPECT_GT(estimate, 0.0) << "at " << clock << " s of " << end;
    if (clock < first_round) continue;
    EXPECT_GE(estimate, actual - 1e-9) << "at " << clock << " s of " << end;
    if (c.precision == 0.0 && c.sizes.size() == 1) {
      EXPECT_LE(estimate, 2.0 * actual + first_round)
          << "at " << clock << " s of " << end;
    }
  }
  EXPECT_GE(seen.back().second, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, SweepTimeLeft,
    testing::Values(
        time_left_case{"FixedRoundsAtThreeCounts", {1, 2, 4}, {1000}, 1, 3,
                       0.0, 1e9},
        time_left_case{"FixedRoundsAtTwoSizes", {1, 3}, {1000, 8000}, 2, 3,
                       0.0, 1e9},
        // The minimum rounds run past a budget they do not fit in.
        time_left_case{"MinimumRoundsPastTheBudget", {2, 4}, {1000}, 1, 5,
                       2.0, 10.0},
        // A cell that never converges fills its budget after them.
        time_left_case{"RoundsUntilTheBudget", {1, 2, 3}, {1000}, 1, 2, 2.0,
                       40.0}),
    [](const testing::TestParamInfo<time_left_case>& p) {
      return std::string(p.param.name);
    });


// --- Turns ------------------------------------------------------------
// Catches a sample taken outside a turn or beside another in the same turn
// (the other lock-step side would run at the same time, or a pair would
// be a round apart instead of a sample), the round's placement check
// outside a turn (its OpenMP team spun beside the other side's last
// sample, which then took 4-7 ms for 1.0-1.6), an even count of turns a round
// (the A B B A order would put a sample first on the same side in every
// round), labels that do not name the turn (two workers could not tell
// they diverged), a session's count of turns that is not the sweep's, and
// a stop that loses the rounds done, keeps part of a round, or keeps a
// cell without any.

namespace turns {

// Logs every turn's label and the runs it held; refuses the turn numbered
// `refuse` (0-based).
class turn_runner : public scripted_runner {
 public:
  std::vector<std::uint64_t> labels;
  std::vector<int> runs_in_turn;
  std::size_t refuse = static_cast<std::size_t>(-1);
  int inside = 0;
  int runs_outside = 0;
  bool take_turn(std::uint64_t label) override {
    if (labels.size() == refuse) return false;
    labels.push_back(label);
    runs_in_turn.push_back(0);
    ++inside;
    return true;
  }
  void end_turn() override { --inside; }
  int checks = 0;
  int checks_outside = 0;
  bool placement_held() override {
    ++checks;
    if (inside != 1) ++checks_outside;
    return true;
  }
  timed_run run(const run_request& request) override {
    if (inside != 1) ++runs_outside;
    if (!runs_in_turn.empty()) ++runs_in_turn.back();
    return scripted_runner::run(request);
  }
};

sweep_plan two_cells() {
  sweep_plan plan = plan_of({{"steady", steady_fn}}, 3, 0.0, 1e9, 1);
  plan.sizes = {1000, 2000};
  return plan;
}

}  // namespace turns

TEST(SweepTurns, EverySampleOfARoundIsOneTurnAndARoundHasAnOddCount) {
  turns::turn_runner runner;
  runner.seconds = {{"reference", {1.0}}};
  const sweep_plan plan = turns::two_cells();
  const sweep_samples s = run_sweep(plan, runner, expect,
                                    precision_reached(0.0));
  EXPECT_EQ(runner.runs_outside, 0);
  EXPECT_FALSE(s.stopped);
  // Once a round, in a turn without a sample.
  EXPECT_EQ(runner.checks, 2 * (1 + 3));
  EXPECT_EQ(runner.checks_outside, 0);
  // The calibration calls every entrant once, in one turn.
  ASSERT_FALSE(runner.runs_in_turn.empty());
  const auto entrants = static_cast<std::size_t>(runner.runs_in_turn[0]);
  ASSERT_GT(entrants, 1u);
  const std::size_t per_round = (entrants + 1) | 1;
  EXPECT_EQ(turns_per_round(plan), per_round);
  std::vector<std::uint64_t> expected;
  std::vector<int> runs;
  for (std::size_t cell = 0; cell < 2; ++cell) {
    expected.push_back(turn_label(cell, 0, 0));
    runs.push_back(static_cast<int>(entrants));
    for (std::uint32_t phase : {1u, 2u}) {
      for (std::uint32_t r = 0; r < (phase == 1 ? 1u : 3u); ++r) {
        for (std::uint32_t t = 0; t < per_round; ++t) {
          expected.push_back(turn_label(cell, phase, r, t));
          runs.push_back(t < entrants ? 1 : 0);
        }
      }
    }
  }
  EXPECT_EQ(runner.labels, expected);
  EXPECT_EQ(runner.runs_in_turn, runs);
}

TEST(SweepTurns, ARefusedTurnStopsTheSweepAndKeepsOnlyWholeRoundsOfCellsWithSome) {
  turns::turn_runner unrefused;
  unrefused.seconds = {{"reference", {1.0}}};
  (void)run_sweep(turns::two_cells(), unrefused, expect, precision_reached(0.0));
  const auto index_of = [&](std::uint64_t label) {
    const auto at = std::find(unrefused.labels.begin(), unrefused.labels.end(),
                              label);
    EXPECT_NE(at, unrefused.labels.end());
    return static_cast<std::size_t>(at - unrefused.labels.begin());
  };
  struct row {
    std::uint64_t refused;
    std::size_t cells;
    std::uint32_t last_rounds;
  };
  const row rows[] = {
      {turn_label(0, 2, 1, 0), 1, 1},  // cell 0's second counted round
      {turn_label(0, 2, 1, 2), 1, 1},  // the same, its third sample
      {turn_label(1, 1, 0, 0), 1, 3},  // cell 1's warm-up
      {turn_label(1, 2, 1, 1), 2, 1},  // cell 1's second counted round
  };
  for (const row& r : rows) {
    turns::turn_runner runner;
    runner.seconds = {{"reference", {1.0}}};
    runner.refuse = index_of(r.refused);
    const sweep_samples s = run_sweep(turns::two_cells(), runner, expect,
                                      precision_reached(0.0));
    SCOPED_TRACE(runner.refuse);
    EXPECT_TRUE(s.stopped);
    ASSERT_EQ(s.cells.size(), r.cells);
    const cell_samples& last = s.cells.back();
    EXPECT_EQ(last.rounds, r.last_rounds);
    EXPECT_EQ(last.reference.size(), last.rounds);
    EXPECT_EQ(last.static_reference.size(), last.rounds);
    EXPECT_EQ(last.baseline.size(), last.rounds);
    for (const kernel_samples& k : s.kernels) {
      EXPECT_LT(k.cell, s.cells.size());
      EXPECT_EQ(k.seconds.size(), s.cells[k.cell].rounds);
    }
  }
}

// Catches a disturbed sample lost or kept unseen, retakes without end,
// and a retake that shifts a series against the others: a sample the
// runner's evidence calls disturbed is recorded with its time and reason,
// taken again within the same round (so that round r of every series is
// still round r), at most `retakes` times per sample and within
// kRetakeBudgetShare of the cell's budget; with no retakes it stays in its
// series, recorded all the same.
namespace disturbed {

// One kernel, four counted rounds, no warm-up, every run 1 s unless its
// script says otherwise: the budget's share for retakes is 0.1 s per
// second of `budget`.
sweep_samples four_rounds(scripted_runner& runner, std::uint32_t retakes,
                          double budget) {
  sweep_plan plan = plan_of({{"noisy", noisy_fn}}, 4, 0.0, budget);
  plan.retakes = retakes;
  return run_sweep(plan, runner, expect, precision_reached(0.0));
}

void expect_rounds_paired(const sweep_samples& s) {
  const cell_samples& c = s.cells[0];
  EXPECT_EQ(c.reference.size(), c.rounds);
  EXPECT_EQ(c.static_reference.size(), c.rounds);
  EXPECT_EQ(c.baseline.size(), c.rounds);
  EXPECT_EQ(s.kernels[0].seconds.size(), c.rounds);
}

TEST(SweepDisturbed, ASampleIsRetakenInItsRoundAndRecorded) {
  scripted_runner runner;
  // The reference's second call (round 1) is stolen and slow; its retake
  // is the third call. The kernel's are never retaken, so its round r is
  // its call r: a retake that moved the reference a round on would pair
  // 1 s with the kernel's 5 s.
  runner.seconds = {{"reference", {1.0, 7.0, 2.0, 3.0, 4.0}},
                    {"static", {1.0}},
                    {"sum", {1.0}},
                    {"noisy", {1.0, 5.0, 1.0, 1.0}}};
  runner.stolen = {{"reference", {1}}};
  const sweep_samples s = four_rounds(runner, 2, 1000.0);
  const cell_samples& c = s.cells[0];
  ASSERT_EQ(c.rounds, 4u);
  expect_rounds_paired(s);
  EXPECT_EQ(c.reference, (std::vector<double>{1.0, 2.0, 3.0, 4.0}))
      << "round 1 keeps the retake, and the rounds after it their own";
  EXPECT_EQ(s.kernels[0].seconds, (std::vector<double>{1.0, 5.0, 1.0, 1.0}));
  ASSERT_EQ(c.disturbed.size(), 1u);
  EXPECT_EQ(c.disturbed[0].series, "read reference");
  EXPECT_EQ(c.disturbed[0].round, 1u);
  EXPECT_DOUBLE_EQ(c.disturbed[0].seconds, 7.0);
  EXPECT_EQ(c.disturbed[0].reason, disturbance::steal);
  EXPECT_TRUE(c.disturbed[0].retaken);
  EXPECT_EQ(runner.calls["reference"], 6) << "calibration, 4 rounds, 1 retake";
  // Five series (the references, the baseline, the kernel), the retake in
  // place of the disturbed one.
  EXPECT_EQ(c.counted_samples, 5u * 4u);
}

TEST(SweepDisturbed, RetakesStopAtTheirBoundAndTheLastSampleIsKept) {
  struct row {
    const char* what;
    std::uint32_t retakes;
    double budget;  // the retakes may spend a tenth of it
    std::size_t records;
    std::size_t retaken;
  };
  // Every call of the kernel is stolen. Per sample: `retakes` retakes and
  // then the last one kept, while the share allows; 4 rounds.
  for (const row& r : {row{"none asked", 0, 1000.0, 4, 0},
                       row{"two per sample", 2, 1000.0, 12, 8},
                       // 0.5 s for retakes: the first one (1 s) spends it.
                       row{"the budget's share", 2, 5.0, 5, 1}}) {
    SCOPED_TRACE(r.what);
    scripted_runner runner;
    runner.seconds = {{"reference", {1.0}}, {"noisy", {3.0}}};
    std::set<int> every;
    for (int call = 0; call < 100; ++call) every.insert(call);
    runner.stolen = {{"noisy", every}};
    const sweep_samples s = four_rounds(runner, r.retakes, r.budget);
    const cell_samples& c = s.cells[0];
    ASSERT_EQ(c.rounds, 4u);
    expect_rounds_paired(s);
    EXPECT_EQ(c.disturbed.size(), r.records);
    std::size_t retaken = 0;
    for (const disturbed_sample& d : c.disturbed) {
      EXPECT_EQ(d.series, "noisy");
      EXPECT_LT(d.round, 4u);
      retaken += d.retaken ? 1 : 0;
    }
    EXPECT_EQ(retaken, r.retaken);
    // The kept ones: one per round, the last taken in it.
    EXPECT_EQ(c.disturbed.size() - retaken, 4u);
  }
}

TEST(SweepDisturbed, ManyDisturbedSamplesMakeAWarningThatCountsThem) {
  scripted_runner runner;
  runner.seconds = {{"reference", {1.0}}};
  std::set<int> every;
  for (int call = 0; call < 100; ++call) every.insert(call);
  runner.stolen = {{"noisy", every}};
  sweep_plan plan = plan_of({{"noisy", noisy_fn}}, 4, 0.0, 1000.0);
  plan.retakes = 0;
  const sweep_outcome o = analysed(plan, runner, expect);
  std::string line;
  for (const std::string& w : o.warnings) {
    if (w.find("disturbed") != std::string::npos) line = w;
  }
  EXPECT_NE(line.find("4 samples were seen disturbed for 20 counted (steal 4)"),
            std::string::npos)
      << line;
  // One stolen sample in twenty does not make a run that had many.
  scripted_runner calmer;
  calmer.seconds = {{"reference", {1.0}}};
  calmer.stolen = {{"noisy", {2}}};
  for (const std::string& w : analysed(plan, calmer, expect).warnings) {
    EXPECT_EQ(w.find("disturbed"), std::string::npos) << w;
  }
}

}  // namespace disturbed

}  // namespace
}  // namespace parsum

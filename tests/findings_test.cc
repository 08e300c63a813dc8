// Catches a finding that states more than its figures show: a kernel called
// slower (or faster) while its ratio's interval holds 1, a difference
// claimed where the intervals overlap, a saturation count placed where a
// larger count is still faster by its whole interval, a lesson stated
// without the kernels it needs instead of saying what to add, a doubt
// about the run told as a lesson instead of a warning, an interval of too
// few rounds passed off as one that holds 1, an interval that excludes 1
// (or 0) called indistinguishable, a measured but imprecise figure called
// not measured, the barrier's cost divided by other than the phases it
// makes, a sentence about one size of several that does not say which, and
// findings that the writers compute again instead of the outcome's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "parsum/kernels/production.h"
#include "parsum/sweep/analysis/findings.h"
#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep/output/output.h"

namespace parsum {
namespace {

// Seconds per call of kernel `k` at (threads, elements) in round r.
using script = std::function<double(std::string_view kernel,
                                    std::uint32_t threads,
                                    std::uint64_t elements, int round)>;

const named_kernel& kernel_named(std::string_view name) {
  if (const named_kernel* k = find_kernel(name)) return *k;
  ADD_FAILURE() << "no kernel " << name;
  return sequential_kernel();
}

// Seconds per call of the sequential baseline on `elements` in round r.
using baseline_script = std::function<double(std::uint64_t elements, int round)>;

// An outcome analysed from scripted rounds, by default on a machine of
// unknown caches, where every size counts as memory. The baseline takes 1 s
// a call in every round unless scripted, so a kernel's speedup is 1 / its
// time.
sweep_outcome outcome_of(const std::vector<std::string_view>& kernels,
                         const std::vector<std::uint32_t>& threads,
                         const std::vector<std::uint64_t>& sizes,
                         const script& seconds, int rounds = 9,
                         double precision_percent = 0,
                         const machine& on = machine{},
                         const baseline_script& baseline = nullptr) {
  sweep_plan plan;
  for (const std::string_view k : kernels) plan.kernels.push_back(kernel_named(k));
  plan.threads = threads;
  plan.sizes = sizes;
  plan.precision_percent = precision_percent;
  sweep_samples samples;
  for (const std::uint32_t t : threads) {
    for (const std::uint64_t n : sizes) {
      cell_samples c;
      c.threads = t;
      c.elements = n;
      c.reference = std::vector<double>(static_cast<std::size_t>(rounds), 0.2);
      c.static_reference = c.reference;
      c.baseline = std::vector<double>(static_cast<std::size_t>(rounds), 1.0);
      for (int r = 0; baseline && r < rounds; ++r) {
        c.baseline[static_cast<std::size_t>(r)] = baseline(n, r);
      }
      c.thread_start = std::vector<double>(static_cast<std::size_t>(rounds), 1e-5);
      c.rounds = static_cast<std::uint32_t>(rounds);
      samples.cells.push_back(c);
    }
  }
  for (std::size_t cell = 0; cell < samples.cells.size(); ++cell) {
    for (std::size_t k = 0; k < kernels.size(); ++k) {
      kernel_samples s;
      s.kernel = k;
      s.cell = cell;
      for (int r = 0; r < rounds; ++r) {
        s.seconds.push_back(seconds(kernels[k], samples.cells[cell].threads,
                                    samples.cells[cell].elements, r));
      }
      samples.kernels.push_back(s);
    }
  }
  return analyse(samples, plan, on);
}

const finding& finding_of(const std::vector<finding>& all, std::string_view id) {
  const auto f = std::find_if(all.begin(), all.end(),
                              [id](const finding& x) { return x.id == id; });
  EXPECT_NE(f, all.end()) << "no finding " << id;
  return *f;
}

bool holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A round's jitter: +-`spread` around 1, alternating, so that the
// interval's width is known.
// The host moving the CPUs of every cell at `threads`: their read
// reference in two levels of time, nine rounds, as host_moved_cpus finds.
void move_cells_at(sweep_outcome& o, std::uint32_t threads) {
  for (sweep_cell& c : o.cells) {
    if (c.threads == threads) {
      c.reference = {0.017, 0.030, 0.017, 0.017, 0.031, 0.017, 0.030, 0.018,
                     0.017};
    }
  }
}

double jitter(int round, double spread) {
  return 1.0 + (round % 2 == 0 ? spread : -spread) * (1 + round % 3) / 3.0;
}

struct ratio_case {
  const char* name;
  double factor;  // the slower kernel's time over the other's
  double spread;  // the jitter of the slower one alone
  finding_kind kind;
  const char* says;
  const char* never_says;
  int rounds = 9;
};

// A run at one thread has no count at which slots can be shared: the
// lesson says what it lacks, not "too few rounds" at no count.
TEST(Findings, FalseSharingAtOneThreadAsksForMoreThreads) {
  const sweep_outcome o = outcome_of(
      {"sum_par_rr", "sum_par_rr_no_cache"}, {1}, {1u << 20},
      [](std::string_view, std::uint32_t, std::uint64_t, int) { return 1.0; });
  const finding& f = finding_of(o.findings, "false_sharing");
  EXPECT_EQ(f.kind, finding_kind::not_measured);
  EXPECT_TRUE(holds(f.sentence, "needs a thread count above 1")) << f.sentence;
}

TEST(Findings, FalseSharingIsClaimedOnlyWhereTheWholeIntervalIsAboveOne) {
  const ratio_case cases[] = {
      {"clearly_slower", 3.0, 0.01, finding_kind::shown, "takes 3.0",
       "indistinguishable"},
      {"overlapping_one", 1.0, 0.10, finding_kind::indistinguishable,
       "indistinguishable", "takes"},
      // Holding 1 but reaching past the ±10 % margin: not "the same".
      {"slightly_above_but_overlapping", 1.05, 0.10, finding_kind::undecided,
       "undecided at 3 and 5 threads", "takes"},
      {"slightly_above_within_the_margin", 1.02, 0.05,
       finding_kind::indistinguishable, "indistinguishable", "takes"},
      {"faster", 0.5, 0.01, finding_kind::shown, "faster than sum_par_rr",
       "takes"},
      // Three rounds' range is a 75 % interval: too weak to call anything
      // slower, however far from 1, and not an interval that holds 1.
      {"three_rounds", 3.0, 0.01, finding_kind::too_few_rounds,
       "too few rounds to tell: 3 rounds, a claim needs 5",
       "indistinguishable", 3},
  };
  for (const ratio_case& c : cases) {
    SCOPED_TRACE(c.name);
    const sweep_outcome o = outcome_of(
        {"sum_par_rr", "sum_par_rr_no_cache"}, {1, 3, 5}, {1u << 20},
        [&](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
          const double padded = 0.5 / t;
          return k == "sum_par_rr" || t == 1 ? padded
                                             : padded * c.factor * jitter(r, c.spread);
        },
        c.rounds);
    const std::vector<finding>& all = o.findings;
    const finding& f = finding_of(all, "false_sharing");
    EXPECT_EQ(f.kind, c.kind) << f.sentence;
    EXPECT_TRUE(holds(f.sentence, c.says)) << f.sentence;
    EXPECT_FALSE(holds(f.sentence, c.never_says)) << f.sentence;
    // One ratio per count above 1, each named by the points it pairs.
    ASSERT_EQ(f.figures.size(), 2u);
    EXPECT_EQ(f.figures[0].points,
              (std::vector<std::string>{"sum_par_rr_no_cache/threads:3/elements:1048576",
                                        "sum_par_rr/threads:3/elements:1048576"}));
  }
}

// Whatever the rounds, a production reduction is called slower only with
// its ratio's whole interval above 1, faster only below, and otherwise
// indistinguishable within the equivalence margin or undecided beyond it.
TEST(Findings, AProductionVerdictNeverContradictsItsInterval) {
  std::vector<std::string_view> kernels{reference_kernel_of(lesson::production)->name};
  for (const named_kernel* k : kernels_studied_in(lesson::production)) {
    if (k->fn != nullptr) kernels.push_back(k->name);
  }
  ASSERT_GE(kernels.size(), 2u) << "omp_simd is always built";
  int verdicts[3] = {0, 0, 0};
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> factor(0.8, 1.25), noise(0.85, 1.15);
    std::vector<double> factors;
    for (std::size_t k = 0; k < kernels.size(); ++k) factors.push_back(factor(random));
    std::vector<double> rounds;
    for (int i = 0; i < 7 * 10; ++i) rounds.push_back(noise(random));
    const sweep_outcome o = outcome_of(
        kernels, {2, 7}, {1u << 20},
        [&](std::string_view k, std::uint32_t, std::uint64_t, int r) {
          const auto at = static_cast<std::size_t>(
              std::find(kernels.begin(), kernels.end(), k) - kernels.begin());
          return at == 0 ? 0.1 : 0.1 * factors[at] * rounds[static_cast<std::size_t>(r) * 10 + at];
        },
        7);
    const std::vector<finding>& all = o.findings;
    const finding& f = finding_of(all, "production");
    ASSERT_EQ(f.figures.size(), kernels.size() - 1) << f.sentence;
    for (std::size_t i = 0; i < f.figures.size(); ++i) {
      const median_interval& r = f.figures[i].value;
      const std::string k(kernels[i + 1]);
      const bool above = r.low > 1, below = r.high < 1;
      EXPECT_EQ(holds(f.sentence, k + " slower"), above) << f.sentence;
      EXPECT_EQ(holds(f.sentence, k + " faster"), below) << f.sentence;
      // Holding 1 is "the same" only within the equivalence margin.
      const bool within = r.low >= 1.0 / (1.0 + kEquivalenceMargin) &&
                          r.high <= 1.0 + kEquivalenceMargin;
      EXPECT_EQ(holds(f.sentence, k + " indistinguishable"),
                !above && !below && within)
          << f.sentence;
      EXPECT_EQ(holds(f.sentence, k + " undecided"), !above && !below && !within)
          << f.sentence;
      ++verdicts[above ? 0 : below ? 1 : 2];
    }
  }
  // The seeds reach every verdict, or the test shows nothing.
  EXPECT_GT(verdicts[0], 0);
  EXPECT_GT(verdicts[1], 0);
  EXPECT_GT(verdicts[2], 0);
}

struct saturation_case {
  const char* name;
  std::vector<double> speedups;  // at 1, 2, 4, 8, 15 threads
  double spread;
  const char* says;
};

TEST(Findings, MemoryBoundStopsWhereNoLargerCountIsFasterByItsWholeInterval) {
  const saturation_case cases[] = {
      {"flat_from_four", {1.0, 1.9, 3.0, 3.01, 3.0}, 0.01,
       "stops growing at 4 threads"},
      // Faster than 4 by whole intervals at 8: the count is 8, not 4.
      {"one_more_step", {1.0, 1.9, 3.0, 3.3, 3.28}, 0.01,
       "stops growing at 8 threads"},
      {"still_growing", {1.0, 2.0, 3.9, 7.5, 13.0}, 0.005,
       "still grows at the largest count, 15 threads"},
      // The medians still rise after 4, within intervals that all hold
      // 4's: the rise is noise.
      {"within_noise_after_four", {1.0, 1.9, 3.0, 3.1, 3.05}, 0.05,
       "stops growing at 4 threads"},
  };
  const std::vector<std::uint32_t> counts{1, 2, 4, 8, 15};
  for (const saturation_case& c : cases) {
    SCOPED_TRACE(c.name);
    const sweep_outcome o = outcome_of(
        {"sum", "sum_par"}, counts, {1u << 28},
        [&](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
          if (k == "sum") return 1.0;
          const auto at = static_cast<std::size_t>(
              std::find(counts.begin(), counts.end(), t) - counts.begin());
          return jitter(r, c.spread) / c.speedups[at];
        });
    const std::vector<finding>& all = o.findings;
    const finding& f = finding_of(all, "memory_bound");
    EXPECT_EQ(f.kind, finding_kind::shown);
    EXPECT_TRUE(holds(f.sentence, c.says)) << f.sentence;
    ASSERT_FALSE(f.figures.empty());
    EXPECT_EQ(f.figures[0].unit, "x");
    EXPECT_EQ(f.figures[1].unit, "GB/s");
  }
}

// sum_par stopped at 2 threads on 3 CPUs while the read ceiling still rose
// from 58 to 67 GB/s, and the lesson said more threads only share the
// memory's bandwidth: where the ceiling grows past the stop by its whole
// interval, the memory is not what stops sum_par, and the sentence must
// not blame it.
TEST(Findings, MemoryBoundDoesNotBlameTheMemoryWhileTheCeilingStillGrows) {
  const std::vector<std::uint32_t> counts{1, 2, 4, 8, 15};
  const double speedups[] = {1.0, 1.9, 3.0, 3.01, 3.0};
  for (const bool ceiling_grows : {false, true}) {
    SCOPED_TRACE(ceiling_grows);
    sweep_outcome o = outcome_of(
        {"sum", "sum_par"}, counts, {1u << 28},
        [&](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
          if (k == "sum") return 1.0;
          const auto at = static_cast<std::size_t>(
              std::find(counts.begin(), counts.end(), t) - counts.begin());
          return jitter(r, 0.01) / speedups[at];
        });
    for (sweep_cell& c : o.cells) {
      const double ceiling =
          ceiling_grows ? 1.0 + 0.4 * static_cast<double>(c.threads) : 3.1;
      c.memory_bound = {9, ceiling, ceiling * 0.98, ceiling * 1.02, 0.96};
    }
    const std::vector<finding> all = run_findings(o);
    const finding& f = finding_of(all, "memory_bound");
    EXPECT_EQ(f.kind, finding_kind::shown) << f.sentence;
    EXPECT_TRUE(holds(f.sentence, "stops growing at 4 threads")) << f.sentence;
    EXPECT_EQ(holds(f.sentence, "only share the memory's bandwidth"),
              !ceiling_grows)
        << f.sentence;
    EXPECT_EQ(holds(f.sentence, "it is not the memory's bandwidth that stops "
                                "sum_par"),
              ceiling_grows)
        << f.sentence;
  }
}

TEST(Findings, ASweepOfSumAndSumParSaysWhatEachMissingLessonNeeds) {
  const sweep_outcome o = outcome_of(
      {"sum", "sum_par"}, {1, 4}, {1u << 28},
      [](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
        return k == "sum" ? 1.0 : jitter(r, 0.01) / t;
      });
  const std::vector<finding>& all = o.findings;
  const struct {
    const char* id;
    const char* says;
  } expected[] = {
      {"false_sharing", "add sum_par_rr and sum_par_rr_no_cache to --kernels"},
      {"round_robin", "add sum_par_rr to --kernels"},
      {"thread_start", "add sum_loc_cpp and sum_cpp_mtx to --kernels"},
      {"barrier", "add sum_cpp_bar and sum_loc_cpp to --kernels"},
      {"combining", "add sum_cpp_mtx and sum_loc_cpp to --kernels"},
      {"production", "add omp_simd"},
      {"cache_levels", "needs several sizes"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    const finding& f = finding_of(all, e.id);
    EXPECT_EQ(f.kind, finding_kind::not_measured);
    EXPECT_TRUE(holds(f.sentence, e.says)) << f.sentence;
    EXPECT_TRUE(holds(f.sentence, "not measured")) << f.sentence;
  }
  EXPECT_EQ(finding_of(all, "memory_bound").kind, finding_kind::shown);
  // What was not measured comes after everything shown.
  const auto first_missing =
      std::find_if(all.begin(), all.end(), [](const finding& f) {
        return f.kind == finding_kind::not_measured;
      });
  EXPECT_TRUE(std::all_of(first_missing, all.end(), [](const finding& f) {
    return f.kind == finding_kind::not_measured;
  }));
}

TEST(Findings, BarrierCostPerPhaseIsStatedOnlyWhereItsIntervalExcludesZero) {
  // sum_cpp_bar makes 1 + ceil(log2 T) barrier calls a call: 4 at 5
  // threads, 3 at 4 (not 2, as ceil(log2 T) alone would have it).
  const struct {
    const char* name;
    std::uint32_t threads;
    double extra;  // seconds per call of sum_cpp_bar over sum_loc_cpp
    double spread;
    finding_kind kind;
    const char* says;
  } cases[] = {
      {"costs_more", 5, 4 * 10e-6, 0.001, finding_kind::shown,
       "costs more per call than sum_loc_cpp at 5 threads (4 phases), 1000 "
       "elements (3.9 KiB), 10.0 ["},
      {"costs_more_at_four", 4, 3 * 10e-6, 0.001, finding_kind::shown,
       "at 4 threads (3 phases), 1000 elements (3.9 KiB), 10.0 ["},
      {"noise_only", 5, 0.0, 0.2, finding_kind::indistinguishable,
       "5 threads (4 phases)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const sweep_outcome o = outcome_of(
        {"sum_loc_cpp", "sum_cpp_bar"}, {1, c.threads}, {1000, 1u << 20},
        [&](std::string_view k, std::uint32_t, std::uint64_t, int r) {
          const double loc = 100e-6 * jitter(r, c.spread);
          return k == "sum_loc_cpp" ? loc : loc + c.extra;
        });
    const std::vector<finding>& all = o.findings;
    const finding& f = finding_of(all, "barrier");
    EXPECT_EQ(f.kind, c.kind) << f.sentence;
    EXPECT_TRUE(holds(f.sentence, c.says)) << f.sentence;
    if (c.kind == finding_kind::indistinguishable) {
      EXPECT_TRUE(holds(f.sentence, "holds 0")) << f.sentence;
    }
  }
}

// From points that missed the target a difference of times has no margin
// of its own, and the barrier went unstated in every default run though
// its side held in all of them. Its side is claimed where the time ratio
// of the same rounds clears the ratio's margin, never its size; a ratio
// short of the margin still claims nothing.
TEST(Findings, TheBarrierFromImprecisePointsClaimsASideOnlyPastTheMargin) {
  const struct {
    const char* name;
    double factor;  // sum_cpp_bar's time over sum_loc_cpp's, every round
    finding_kind kind;
    const char* says;
  } cases[] = {
      {"far_past_the_margin", 3.0, finding_kind::shown,
       "costs more per call than sum_loc_cpp at 5 threads (4 phases), 1000 "
       "elements (3.9 KiB); how much per barrier phase is not stated"},
      {"short_of_the_margin", 1.3, finding_kind::not_stated, "not stated"},
      {"cheaper_past_the_margin", 0.5, finding_kind::shown,
       "cheaper than sum_loc_cpp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const sweep_outcome o = outcome_of(
        {"sum_loc_cpp", "sum_cpp_bar"}, {1, 5}, {1000, 1u << 20},
        [&](std::string_view k, std::uint32_t, std::uint64_t, int r) {
          const double loc = 100e-6 * jitter(r, 0.1);
          return k == "sum_loc_cpp" ? loc : loc * c.factor;
        },
        9, 1.0);
    const finding& f = finding_of(o.findings, "barrier");
    EXPECT_EQ(f.kind, c.kind) << f.sentence;
    EXPECT_TRUE(holds(f.sentence, c.says)) << f.sentence;
    // The size is withheld: the sentence printed it beside "how much is
    // not stated".
    EXPECT_FALSE(holds(f.sentence, " us per")) << f.sentence;
  }
}

// At 1 GiB alone the barrier's "cost per phase" was the difference of two
// memory-bound reads, 1265 [927, 2129] us a phase on a guest whose thread
// start cost 182 us: from memory the lesson is not measured, and says which
// size to add; a size in cache is measured as before.
TEST(Findings, TheBarrierIsNotMeasuredFromMemory) {
  machine on;
  on.caches.l1d = 32 * 1024;
  on.caches.l2 = 1024 * 1024;
  on.caches.l3 = 8 * 1024 * 1024;
  for (const std::uint64_t n : {std::uint64_t{1} << 28, std::uint64_t{1000}}) {
    SCOPED_TRACE(n);
    const sweep_outcome o = outcome_of(
        {"sum_loc_cpp", "sum_cpp_bar"}, {1, 4}, {n},
        [](std::string_view k, std::uint32_t, std::uint64_t, int r) {
          const double loc = 20e-3 * jitter(r, 0.001);
          return k == "sum_loc_cpp" ? loc : loc + 4e-3;
        },
        9, 0, on);
    const finding& f = finding_of(o.findings, "barrier");
    if (n > on.caches.l3) {
      EXPECT_EQ(f.kind, finding_kind::not_measured) << f.sentence;
      EXPECT_TRUE(holds(f.sentence, "add a size in cache")) << f.sentence;
    } else {
      EXPECT_EQ(f.kind, finding_kind::shown) << f.sentence;
    }
  }
}

// Back-to-back runs on a busy machine put the medians of points that
// missed the precision target outside each other's intervals: the side of 1
// is stated for them, the size is not.
TEST(Findings, AFigureIsStatedOnlyWherePointsReachedThePrecisionTarget) {
  const struct {
    const char* name;
    double spread;        // of every kernel's rounds together
    double effect;        // sum_par_rr_no_cache over sum_par_rr
    double ratio_spread;  // of that ratio, round by round
    bool stated;          // the figure's size in the sentence
    bool claimed;         // "slower" at all
    const char* says;
  } cases[] = {
      {"converged", 0.001, 3.0, 0.0, true, true, "taking 3.0"},
      {"missed", 0.1, 3.0, 0.0, false, true, "not stated"},
      {"converged_small_effect", 0.001, 1.3, 0.001, true, true, "taking 1.3"},
      // Imprecise points and an interval less than 1.5 times off 1: such
      // claims did not hold from one run to the next. The interval excludes
      // 1, so it is not stated, never "indistinguishable".
      {"missed_small_effect", 0.1, 1.3, 0.05, false, false,
       "not stated at 4 threads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const sweep_outcome o = outcome_of(
        {"sum", "sum_par", "sum_par_rr", "sum_par_rr_no_cache"}, {1, 4},
        {1u << 28},
        [&](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
          if (k == "sum") return 1.0;
          const double par = jitter(r, c.spread) / t;
          if (k == "sum_par") return par;
          if (k == "sum_par_rr" || t == 1) return par * 3.0;
          return par * 3.0 * c.effect * jitter(r + 1, c.ratio_spread);
        },
        9, 2.0);
    const std::vector<finding>& all = o.findings;
    const finding& shared = finding_of(all, "false_sharing");
    EXPECT_EQ(shared.kind,
              c.claimed ? finding_kind::shown : finding_kind::not_stated)
        << shared.sentence;
    EXPECT_FALSE(holds(shared.sentence, "indistinguishable")) << shared.sentence;
    EXPECT_EQ(holds(shared.sentence, "slower than sum_par_rr by its whole "
                                     "interval at 4 threads"),
              c.claimed)
        << shared.sentence;
    EXPECT_TRUE(holds(shared.sentence, c.says)) << shared.sentence;
    if (c.claimed) {
      EXPECT_EQ(holds(shared.sentence, "not stated"), !c.stated) << shared.sentence;
    }
    const finding& bound = finding_of(all, "memory_bound");
    // Measured but imprecise: not stated, with what would state it.
    EXPECT_EQ(bound.kind, c.stated ? finding_kind::shown : finding_kind::not_stated)
        << bound.sentence;
    EXPECT_EQ(holds(bound.sentence, "--max-time"), !c.stated) << bound.sentence;
    // The figures stay, with their intervals, whether or not stated.
    EXPECT_FALSE(shared.figures.empty());
  }
}

// A memory-bound point the host moved (its cell's read reference in two
// levels) is not narrowed by more rounds: the sentence must say so, not
// send the user to --max-time, and a point of a cell in one level must
// still get that advice.
TEST(Findings, MemoryBoundNamesTheHostWhereItMovedTheCpus) {
  sweep_outcome o = outcome_of(
      {"sum", "sum_par"}, {1, 4}, {1u << 28},
      [](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
        return k == "sum" ? 1.0 : jitter(r, 0.2) / t;
      },
      9, 1.0);
  ASSERT_EQ(finding_of(o.findings, "memory_bound").kind,
            finding_kind::not_stated);
  EXPECT_TRUE(holds(finding_of(o.findings, "memory_bound").sentence,
                    "--max-time"));
  move_cells_at(o, 4);
  const std::vector<finding> moved = run_findings(o);
  const finding& bound = finding_of(moved, "memory_bound");
  EXPECT_EQ(bound.kind, finding_kind::not_stated) << bound.sentence;
  EXPECT_TRUE(holds(bound.sentence, "at 1 of them the read reference took two "
                                    "levels of time"))
      << bound.sentence;
  EXPECT_FALSE(holds(bound.sentence, "--max-time")) << bound.sentence;
}

// A production ratio not stated on a cell the host moved told the user
// that a larger --max-time would state it, beside a warning that more
// rounds do not narrow that cell: the advice must follow the cell.
TEST(Findings, ANotStatedRatioOnAMovedCellDoesNotAdviseMoreRounds) {
  sweep_outcome o = outcome_of(
      {"sum", "sum_par", "omp_simd"}, {1, 4}, {1u << 28},
      [](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
        if (k == "sum") return 1.0;
        const double par = jitter(r, 0.1) / t;
        return k == "sum_par" ? par : par * 1.3 * jitter(r + 1, 0.02);
      },
      9, 1.0);
  const finding& before = finding_of(o.findings, "production");
  ASSERT_EQ(before.kind, finding_kind::not_stated) << before.sentence;
  EXPECT_TRUE(holds(before.sentence, "--max-time")) << before.sentence;
  move_cells_at(o, 4);
  const std::vector<finding> moved = run_findings(o);
  const finding& after = finding_of(moved, "production");
  EXPECT_EQ(after.kind, finding_kind::not_stated) << after.sentence;
  EXPECT_TRUE(holds(after.sentence, "more rounds would not state it"))
      << after.sentence;
  EXPECT_FALSE(holds(after.sentence, "--max-time")) << after.sentence;
}

// Memory bound was "not stated" in every default run on a shared host,
// beside 15-thread speedups of 1.6 to 2.9: imprecise points cannot place
// where the speedup stops, but a speedup and a read ceiling both far below
// the count still say the memory bounds it. The claim must not stand where
// either scales: sum_par scaling is no bound, and a ceiling that scales
// puts the shortfall in sum_par's division, not the memory.
TEST(Findings, MemoryBoundFromImprecisePointsClaimsOnlyAShortfallOfBoth) {
  const struct {
    const char* name;
    double par_speedup;        // at every count above 1
    double reference_speedup;  // the read ceiling's, at the largest count
    finding_kind kind;
    const char* says;
  } cases[] = {
      {"both_far_below", 2.0, 2.6, finding_kind::shown,
       "stay far below 15 (each whole interval under 10, 15 / 1.5)"},
      {"ceiling_scales", 2.0, 14.0, finding_kind::not_stated, "not stated"},
      {"par_scales", 14.0, 2.6, finding_kind::not_stated, "not stated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sweep_outcome o = outcome_of(
        {"sum", "sum_par"}, {1, 4, 15}, {1u << 28},
        [&](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
          if (k == "sum") return 1.0;
          return jitter(r, 0.2) / (t == 1 ? 1.0 : c.par_speedup);
        },
        9, 1.0);
    for (sweep_cell& cell : o.cells) {
      if (cell.threads == 15) {
        cell.memory_bound = {9, c.reference_speedup, c.reference_speedup * 0.95,
                             c.reference_speedup * 1.05, 0.96};
      }
    }
    const std::vector<finding> all = run_findings(o);
    const finding& bound = finding_of(all, "memory_bound");
    EXPECT_EQ(bound.kind, c.kind) << bound.sentence;
    EXPECT_TRUE(holds(bound.sentence, c.says)) << bound.sentence;
    if (c.kind == finding_kind::shown) {
      // The side only: the speedup's size is withheld, with why.
      EXPECT_TRUE(holds(bound.sentence, "how large it is, is not stated"))
          << bound.sentence;
      EXPECT_FALSE(holds(bound.sentence, "GB/s")) << bound.sentence;
    }
  }
}
// "By how much is not stated" closed sentences whose every claimed ratio
// carried its size, because another part, one that claimed nothing, came
// from points that missed the target: the note belongs only where a side
// is claimed without its size.
TEST(Findings, OnlyASideClaimedWithoutItsSizeSaysItsSizeIsNotStated) {
  const struct {
    const char* name;
    double small_ratio;   // sum_cpp_mtx over sum_loc_cpp on the small array
    double small_spread;  // of both kernels' rounds there
    bool noted;
  } cases[] = {
      // Sized on the small array; the large array's imprecise part holds 1.
      {"claim_sized", 0.77, 0.002, false},
      // Past the margin from imprecise points: a side without its size.
      {"claim_unsized", 0.5, 0.1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const sweep_outcome o = outcome_of(
        {"sum_loc_cpp", "sum_cpp_mtx"}, {1, 4}, {1000, 1u << 28},
        [&](std::string_view k, std::uint32_t, std::uint64_t n, int r) {
          const bool small = n == 1000;
          const double time = jitter(r, small ? c.small_spread : 0.1);
          return k == "sum_loc_cpp" ? time : time * (small ? c.small_ratio : 1.0);
        },
        9, 1.0);
    const finding& f = finding_of(o.findings, "combining");
    EXPECT_EQ(f.kind, finding_kind::shown) << f.sentence;
    EXPECT_EQ(holds(f.sentence, "by how much is not stated"), c.noted)
        << f.sentence;
    EXPECT_EQ(holds(f.sentence, "faster (0.770 ["), !c.noted) << f.sentence;
  }
}

// The combining lesson said "this run cannot tell them apart" of a ratio
// whose interval excluded 1 (it was told apart, only not which way), and
// of two ratios within the margin (the same within ±10 %, a decision).
TEST(Findings, CombiningSaysWhatItsUndecidedPartsLeaveOpen) {
  const struct {
    const char* name;
    double ratio;  // sum_cpp_mtx over sum_loc_cpp, at both sizes
    finding_kind kind;
    const char* says;
  } cases[] = {
      {"excludes_one_short_of_the_margin", 0.77, finding_kind::not_stated,
       "; which is faster is not stated, and a larger --max-time"},
      {"within_the_margin", 0.97, finding_kind::indistinguishable,
       "; how they combine makes no difference here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const sweep_outcome o = outcome_of(
        {"sum_loc_cpp", "sum_cpp_mtx"}, {1, 4}, {1000, 1u << 28},
        [&](std::string_view k, std::uint32_t, std::uint64_t, int r) {
          const double time = jitter(r, 0.1);
          return k == "sum_loc_cpp" ? time
                                    : time * c.ratio * jitter(r + 1, 0.01);
        },
        9, 1.0);
    const finding& f = finding_of(o.findings, "combining");
    EXPECT_EQ(f.kind, c.kind) << f.sentence;
    EXPECT_TRUE(holds(f.sentence, c.says)) << f.sentence;
    EXPECT_FALSE(holds(f.sentence, "cannot tell them apart")) << f.sentence;
  }
}

// On a small array sum_cpp_mtx beat sum_loc_cpp by the thread it does not
// start (its caller is worker 0), and the combining lesson read that as
// what combining under a mutex saves. Where the start is most of a call
// the sentence must say the ratio is the starts', with their own ratio of
// the same rounds; where it is not, it must not.
TEST(Findings, CombiningOnASmallArraySaysWhereTheStartsMakeTheRatio) {
  const struct {
    const char* name;
    double start;  // seconds to start loc's threads; a call takes 1
    bool noted;
  } cases[] = {
      {"start_most_of_a_call", 0.8, true},
      {"start_a_small_share", 0.1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sweep_outcome o = outcome_of(
        {"sum_loc_cpp", "sum_cpp_mtx"}, {1, 4}, {1u << 10, 1u << 28},
        [](std::string_view k, std::uint32_t, std::uint64_t n, int r) {
          const double mtx = n == (1u << 10) ? 0.85 : 1.0;
          return (k == "sum_loc_cpp" ? 1.0 : mtx) * jitter(r, 0.002);
        });
    for (sweep_cell& cell : o.cells) {
      cell.thread_start.assign(cell.rounds, c.start);
      cell.caller_start.assign(cell.rounds, c.start * 0.875);
      cell.thread_start_time = {cell.rounds, c.start, c.start, c.start, 0.96};
    }
    const std::vector<finding> all = run_findings(o);
    const finding& f = finding_of(all, "combining");
    EXPECT_EQ(f.kind, finding_kind::shown) << f.sentence;
    EXPECT_EQ(holds(f.sentence, "on 1024 elements (4 KiB) starting the threads "
                                "is most of a call"),
              c.noted)
        << f.sentence;
    EXPECT_EQ(holds(f.sentence, "(the starts alone took 0.875 ["), c.noted)
        << f.sentence;
  }
}

// An undecided lesson on a cell the host moved cannot be decided by more
// rounds: the run's closing line told the user to take 300 of them beside
// a warning that said they would not help.
TEST(Findings, AnUndecidedLessonOnAMovedCellIsMarkedSo) {
  sweep_outcome o = outcome_of(
      {"sum_loc_cpp", "sum_cpp_mtx"}, {1, 4}, {1u << 28},
      [](std::string_view k, std::uint32_t, std::uint64_t, int r) {
        return k == "sum_loc_cpp" ? 1.0 : jitter(r, 0.3);
      },
      9, 0.0);
  const finding& before = finding_of(o.findings, "combining");
  ASSERT_EQ(before.kind, finding_kind::undecided) << before.sentence;
  EXPECT_FALSE(before.on_moved_cells);
  move_cells_at(o, 4);
  const std::vector<finding> moved = run_findings(o);
  EXPECT_TRUE(finding_of(moved, "combining").on_moved_cells);
}

// With three rounds no interval carries a claim, however far the effect:
// each lesson says its rounds were too few, and never that the kernels are
// indistinguishable, which claims an interval that holds 1.
TEST(Findings, TooFewRoundsAreSaidSoAndNotCalledIndistinguishable) {
  const sweep_outcome o = outcome_of(
      {"sum", "sum_par", "sum_par_rr", "sum_loc_cpp", "sum_cpp_bar",
       "sum_cpp_mtx", "omp_simd"},
      {1, 4}, {1001, 1u << 28},
      [](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
        if (k == "sum") return 1.0;
        const double par = jitter(r, 0.01) / t;
        return k == "sum_par" ? par : par * 3.0 * jitter(r + 1, 0.01);
      },
      3);
  for (const char* id : {"memory_bound", "round_robin", "thread_start",
                         "barrier", "combining", "production"}) {
    SCOPED_TRACE(id);
    const std::vector<finding>& all = o.findings;
    const finding& f = finding_of(all, id);
    EXPECT_EQ(f.kind, finding_kind::too_few_rounds) << f.sentence;
    EXPECT_TRUE(holds(f.sentence, "too few rounds to tell: 3 rounds, a claim "
                                  "needs 5"))
        << f.sentence;
    EXPECT_FALSE(holds(f.sentence, "indistinguishable")) << f.sentence;
    EXPECT_FALSE(holds(f.sentence, "slower")) << f.sentence;
    EXPECT_STREQ(finding_kind_name(f.kind), "too few rounds");
  }
}

// A lesson on the largest array of a run of several sizes names it.
TEST(Findings, FalseSharingNamesTheSizeWhereTheRunHasSeveral) {
  for (const bool several : {false, true}) {
    SCOPED_TRACE(several ? "two sizes" : "one size");
    const std::vector<std::uint64_t> sizes =
        several ? std::vector<std::uint64_t>{1001, 1u << 20}
                : std::vector<std::uint64_t>{1u << 20};
    const sweep_outcome o = outcome_of(
        {"sum_par_rr", "sum_par_rr_no_cache"}, {1, 3, 5}, sizes,
        [](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
          const double padded = 0.5 / t;
          return k == "sum_par_rr" || t == 1 ? padded
                                             : padded * 3.0 * jitter(r, 0.01);
        });
    const std::vector<finding>& all = o.findings;
    const finding& f = finding_of(all, "false_sharing");
    EXPECT_EQ(f.kind, finding_kind::shown) << f.sentence;
    EXPECT_EQ(holds(f.sentence, "by its whole interval at 3 and 5 threads on "
                                "1048576 elements (4 MiB);"),
              several)
        << f.sentence;
    EXPECT_EQ(holds(f.sentence, "elements"), several) << f.sentence;
  }
}

// From imprecise points the cache levels are told apart by whole intervals
// 1.5 times apart, in a sentence that says which level reads slower than
// which.
TEST(Findings, CacheLevelsFromImprecisePointsReadAsAPlainComparison) {
  machine on;
  on.caches.l1d = 32 * 1024;
  on.caches.l2 = 1024 * 1024;
  on.caches.l3 = 8 * 1024 * 1024;
  const sweep_outcome o = outcome_of(
      {"sum"}, {1}, {1001, 1u << 20},
      [](std::string_view, std::uint32_t, std::uint64_t n, int r) {
        return static_cast<double>(n) * 1e-9 * (n > 1001 ? 2.0 : 1.0) *
               jitter(r, 0.1);
      },
      9, 2.0, on, [](std::uint64_t n, int r) {
        return static_cast<double>(n) * 1e-9 * (n > 1001 ? 2.0 : 1.0) *
               jitter(r, 0.1);
      });
  const std::vector<finding>& all = o.findings;
  const finding& f = finding_of(all, "cache_levels");
  EXPECT_EQ(f.sentence,
            "Cache levels: one thread of sum reads slower in the L3 than in "
            "the L1 (as these rates, from sum's times alone, missed the "
            "±2.0 % target, a step is "
            "stated only where the whole intervals lie 1.5x apart, and by "
            "how much is not).");
  EXPECT_EQ(f.figures.size(), 2u);
}

// A drift casts a doubt on the whole run: it is one of the outcome's
// warnings, naming the point, and no finding (once a "trust" finding that
// the page marked "shown" like a lesson).
TEST(Findings, ADriftedRunIsAWarningAndNotALesson) {
  const sweep_outcome o = outcome_of(
      {"sum", "sum_par"}, {1, 4}, {1u << 28},
      [](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
        // The second half of sum_par's rounds at 4 threads ran at half speed.
        if (k == "sum") return 1.0;
        return (t == 4 && r >= 5 ? 2.0 : 1.0) / t;
      },
      10);
  ASSERT_FALSE(o.findings.empty());
  for (const finding& f : o.findings) EXPECT_NE(f.id, "trust") << f.sentence;
  const auto drift = std::find_if(
      o.warnings.begin(), o.warnings.end(),
      [](const std::string& w) { return holds(w, "drifted"); });
  ASSERT_NE(drift, o.warnings.end());
  EXPECT_TRUE(holds(*drift, "sum_par: 4 threads")) << *drift;
  // The JSON keeps the doubt beside the findings, where "trust" stood.
  std::ostringstream json;
  write_json(json, o);
  EXPECT_TRUE(holds(json.str(), "\"warnings\": [\n    \"the machine drifted"))
      << json.str();
}

// The kind rules, interval by interval: "indistinguishable" only where the
// interval holds the null value (1 for a ratio, 0 for a difference); an
// interval that excludes it from imprecise points is "not stated", never
// indistinguishable; too few rounds carry nothing; no rounds measured
// nothing. The two imprecise cases from real runs that were once called
// indistinguishable are rows of their own.
TEST(Findings, AnIntervalsKindFollowsWhereItLiesAgainstTheNullValue) {
  const auto interval = [](double median, double low, double high,
                           std::size_t n = 9, double confidence = 0.96) {
    median_interval m;
    m.median = median;
    m.low = low;
    m.high = high;
    m.n = n;
    m.confidence = confidence;
    return m;
  };
  const struct {
    const char* name;
    median_interval m;
    difference_form form;
    bool precise;
    finding_kind kind;
  } cases[] = {
      {"ratio_holds_one", interval(1.02, 0.97, 1.08), difference_form::ratio,
       true, finding_kind::indistinguishable},
      {"ratio_touches_one", interval(1.05, 1.0, 1.1), difference_form::ratio,
       true, finding_kind::indistinguishable},
      {"ratio_holds_one_imprecise", interval(1.02, 0.97, 1.08),
       difference_form::ratio, false, finding_kind::indistinguishable},
      {"ratio_above_precise", interval(1.1, 1.05, 1.2), difference_form::ratio,
       true, finding_kind::shown},
      {"ratio_below_precise", interval(0.748, 0.697, 0.822),
       difference_form::ratio, true, finding_kind::shown},
      // Combining, from a run whose points missed the target.
      {"ratio_below_imprecise", interval(0.748, 0.697, 0.822),
       difference_form::ratio, false, finding_kind::not_stated},
      {"ratio_above_margin_imprecise", interval(2.0, kImpreciseMargin, 2.5),
       difference_form::ratio, false, finding_kind::shown},
      {"ratio_below_margin_imprecise",
       interval(0.5, 0.4, 1.0 / kImpreciseMargin), difference_form::ratio,
       false, finding_kind::shown},
      {"ratio_just_short_of_margin_imprecise",
       interval(1.6, kImpreciseMargin - 0.01, 1.7), difference_form::ratio,
       false, finding_kind::not_stated},
      {"difference_holds_zero", interval(0.5, -1.0, 2.0),
       difference_form::difference, true, finding_kind::indistinguishable},
      {"difference_above_precise", interval(18.44, 10.56, 243.5),
       difference_form::difference, true, finding_kind::shown},
      // The barrier phase, from points that missed the target.
      {"difference_above_imprecise", interval(18.44, 10.56, 243.5),
       difference_form::difference, false, finding_kind::not_stated},
      {"difference_below_imprecise", interval(-8.0, -9.0, -7.0),
       difference_form::difference, false, finding_kind::not_stated},
      // Off the null by a little, from points that missed the target: the
      // side may not hold in the next run, the margin does.
      {"ratio_within_margin_imprecise", interval(1.02, 1.01, 1.03),
       difference_form::ratio, false, finding_kind::indistinguishable},
      {"difference_within_margin_imprecise", interval(-3.0, -4.0, -2.0),
       difference_form::difference, false, finding_kind::indistinguishable},
      {"ratio_within_margin_precise", interval(1.02, 1.01, 1.03),
       difference_form::ratio, true, finding_kind::shown},
      {"three_rounds_far_off", interval(3.0, 2.9, 3.1, 3, 0.75),
       difference_form::ratio, true, finding_kind::too_few_rounds},
      {"three_rounds_holding_one", interval(1.0, 0.9, 1.1, 3, 0.75),
       difference_form::ratio, true, finding_kind::too_few_rounds},
      {"no_rounds", interval(0, 0, 0, 0, 0), difference_form::ratio, true,
       finding_kind::not_measured},
      {"not_finite", interval(1, -INFINITY, INFINITY), difference_form::ratio,
       true, finding_kind::not_measured},
  };
  // The difference rows hold 0 well within this margin (us): the margin's
  // own rule is the next test's.
  constexpr double kWideDifferenceMargin = 5.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double margin = c.form == difference_form::ratio
                              ? kEquivalenceMargin
                              : kWideDifferenceMargin;
    EXPECT_EQ(interval_kind(c.m, c.form, c.precise, margin), c.kind)
        << finding_kind_name(c.kind);
  }
}

// A lesson is decided by an interval wholly on one side of the null, or
// wholly within the equivalence margin around it; one that holds the null
// and reaches past the margin is undecided, not "the same", and says what
// budget would decide it. Catches a margin taken on one side only, a ratio's
// margin taken as a difference (1 - m below instead of 1 / (1 + m)), and a
// budget estimate that grows when the interval is already decided.
TEST(Findings, AnIntervalIsDecidedOnOneSideOrWithinTheMargin) {
  const auto interval = [](double median, double low, double high) {
    median_interval m;
    m.median = median;
    m.low = low;
    m.high = high;
    m.n = 20;
    m.confidence = 0.96;
    return m;
  };
  const struct {
    const char* name;
    median_interval m;
    difference_form form;
    double margin;
    finding_kind kind;
    bool needs_budget;
  } cases[] = {
      {"ratio_within", interval(1.0, 0.95, 1.05), difference_form::ratio, 0.1,
       finding_kind::indistinguishable, false},
      {"ratio_at_the_margin", interval(1.0, 1.0 / 1.1, 1.1),
       difference_form::ratio, 0.1, finding_kind::indistinguishable, false},
      // 0.905 is within 1 - 0.1 but beyond 1 / 1.1 = 0.909.
      {"ratio_below_the_reciprocal", interval(1.0, 0.905, 1.05),
       difference_form::ratio, 0.1, finding_kind::undecided, true},
      {"ratio_past_above", interval(1.02, 0.97, 1.2), difference_form::ratio,
       0.1, finding_kind::undecided, true},
      // A median beyond the margin: only clearing 1 decides it.
      {"ratio_median_past_the_margin", interval(1.15, 0.98, 1.3),
       difference_form::ratio, 0.1, finding_kind::undecided, true},
      {"ratio_wider_margin_decides", interval(1.02, 0.97, 1.2),
       difference_form::ratio, 0.25, finding_kind::indistinguishable, false},
      {"ratio_one_side", interval(1.3, 1.2, 1.4), difference_form::ratio, 0.1,
       finding_kind::shown, false},
      {"difference_within", interval(0.1, -0.2, 0.3),
       difference_form::difference, 0.5, finding_kind::indistinguishable,
       false},
      {"difference_past_below", interval(0.1, -0.8, 0.3),
       difference_form::difference, 0.5, finding_kind::undecided, true},
      {"difference_one_side", interval(2.0, 1.0, 3.0),
       difference_form::difference, 0.5, finding_kind::shown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(interval_kind(c.m, c.form, true, c.margin), c.kind)
        << finding_kind_name(interval_kind(c.m, c.form, true, c.margin));
    const double seconds = deciding_seconds(c.m, c.form, c.margin, 10.0);
    EXPECT_EQ(seconds > 10.0, c.needs_budget) << seconds;
  }
  // Half as wide again needs four times the rounds, so four times the
  // budget, from an interval centred on the null.
  const double once = deciding_seconds(interval(1.0, 1.0 / 1.2, 1.2),
                                       difference_form::ratio, 0.1, 10.0);
  const double twice = deciding_seconds(interval(1.0, 1.0 / 1.44, 1.44),
                                        difference_form::ratio, 0.1, 10.0);
  EXPECT_NEAR(twice / once, 4.0, 1e-9);
}

// The table names the lessons a run left undecided and the budget that
// would decide each; a decided run names none. Catches an undecided lesson
// the table lists as indistinguishable, and a budget below the one run.
TEST(Findings, TheTableNamesTheUndecidedLessonsAndTheirBudget) {
  const auto run = [](double factor, double spread, double precision = 0) {
    return outcome_of(
        {"sum_loc_cpp", "sum_cpp_mtx"}, {1, 5}, {1u << 20},
        [=](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
          const double loc = 0.5 / t;
          return k == "sum_loc_cpp" || t == 1 ? loc
                                              : loc * factor * jitter(r, spread);
        },
        9, precision);
  };
  const sweep_outcome undecided = run(1.05, 0.10);
  const finding& f = finding_of(undecided.findings, "combining");
  EXPECT_EQ(f.kind, finding_kind::undecided) << f.sentence;
  EXPECT_GT(f.decide_seconds, undecided.plan.max_seconds);
  // Fixed rounds (--precision 0) grow by --repetitions, which --max-time
  // does not touch; rounds until a target grow by the budget.
  std::ostringstream text;
  write_findings_text(text, undecided);
  EXPECT_TRUE(holds(text.str(), "Left undecided by this run: combining (about "
                                "--repetitions "))
      << text.str();
  // Not under the heading of what the run shows: under its own.
  const std::size_t heading = text.str().find("Measured, but not decided");
  EXPECT_LT(heading, text.str().find("- Combining:")) << text.str();
  std::ostringstream targeted;
  write_findings_text(targeted, run(1.05, 0.10, 5.0));
  EXPECT_TRUE(holds(targeted.str(), "Left undecided by this run: combining "
                                    "(about --max-time "))
      << targeted.str();
  std::ostringstream decided;
  write_findings_text(decided, run(3.0, 0.01));
  EXPECT_FALSE(holds(decided.str(), "undecided")) << decided.str();
}

// What the default sweep's five rounds give passes the claim rule; the
// rounds a claim needs are what too_few_text says, so the words cannot
// drift from the rule.
TEST(Findings, TheClaimRoundsAreTheFewestThatCarryAClaim) {
  const auto kind_at = [](std::size_t rounds) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < rounds; ++i) ratios.push_back(3.0 + 0.01 * static_cast<double>(i));
    return interval_kind(median_with_interval(ratios), difference_form::ratio,
                         true, kEquivalenceMargin);
  };
  EXPECT_EQ(kind_at(kClaimRounds), finding_kind::shown);
  EXPECT_EQ(kind_at(kClaimRounds - 1), finding_kind::too_few_rounds);
}

// The findings are computed once, by analyse(); a writer writes the
// outcome's, so a finding changed in the outcome is what the JSON, the
// page and the table say.
TEST(Findings, TheWritersWriteTheOutcomesFindings) {
  sweep_outcome o = outcome_of(
      {"sum", "sum_par"}, {1, 4}, {1u << 28},
      [](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
        return k == "sum" ? 1.0 : jitter(r, 0.01) / t;
      });
  ASSERT_FALSE(o.findings.empty());
  o.findings.front().sentence = "Marked: the outcome own sentence.";
  o.findings.front().kind = finding_kind::not_stated;
  for (const char* format : {"json", "html", "table"}) {
    SCOPED_TRACE(format);
    std::ostringstream out;
    // A wide terminal, so that wrapping cannot split the sentence.
    (void)find_output_format(format)->write(out, o, output_settings{400});
    EXPECT_TRUE(holds(out.str(), "Marked: the outcome own sentence."));
  }
  std::ostringstream json;
  write_json(json, o);
  EXPECT_TRUE(holds(json.str(), "\"kind\": \"not stated\"")) << json.str();
  std::ostringstream page;
  write_html(page, o);
  EXPECT_TRUE(holds(page.str(), "<span class=\"kind not-stated\">not stated"));
  // A wrong result, once the "trust" finding's, stands above the lessons
  // in the page's warning style.
  o.wrong.push_back({"sum_par", 4, 1u << 28, 0x10, 0x11});
  std::ostringstream wrong;
  write_html(wrong, o);
  EXPECT_TRUE(holds(wrong.str(), "<p class=\"warning\">wrong result: sum_par at "
                                 "4 threads: expected 0x10, got 0x11</p>"));
}

// The page's key to "*" stood under every page, also where no figure
// carried the mark: the key comes with the mark, or not at all.
TEST(Findings, ThePageKeysTheShortIntervalMarkOnlyWhereAFigureCarriesIt) {
  const auto page_of = [](int rounds) {
    const sweep_outcome o = outcome_of(
        {"sum", "sum_par", "sum_par_rr"}, {1, 4}, {1u << 28},
        [](std::string_view k, std::uint32_t t, std::uint64_t, int r) {
          return (k == "sum_par_rr" ? 3.0 : 1.0) * jitter(r, 0.01) / t;
        },
        rounds);
    std::ostringstream page;
    write_html(page, o);
    return page.str();
  };
  for (const auto& [rounds, marked] :
       {std::pair{static_cast<int>(kFullConfidenceRounds) - 1, true},
        std::pair{static_cast<int>(kFullConfidenceRounds) + 3, false}}) {
    SCOPED_TRACE(rounds);
    const std::string page = page_of(rounds);
    EXPECT_EQ(holds(page, "] *</td>"), marked);
    EXPECT_EQ(holds(page, "* fewer than"), marked);
  }
}

}  // namespace
}  // namespace parsum

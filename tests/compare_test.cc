// Catches a comparison of two sweeps that a user would act on wrongly: an
// interval that covers the true ratio less often than it claims, a verdict
// from noise or from an interval that does not clear the threshold, a
// change of machine passed off as a change of code, points dropped because
// they are in one file only, and a reader that crashes, hangs, reads
// without bound or accepts a file it then misreads, and a table whose
// columns run into each other when an interval is wide.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "parsum/compare/compare_output.h"
#include "parsum/compare/compare_program.h"
#include "parsum/compare/comparison.h"
#include "parsum/compare/shift_interval.h"
#include "parsum/kernels/kernels.h"
#include "parsum/kernels/production.h"
#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/sweep_file/sweep_file.h"

namespace parsum {
namespace {

// On a terminal wide enough for every column the pairs are one row each and
// no sentence is broken, so that a test can find a row or a phrase whole.
constexpr std::size_t kWideTerminal = 400;

// --- The interval method ---------------------------------------------

TEST(RatioInterval, MannWhitneyTailMatchesTheCountedArrangements) {
  // Of the C(10, 5) = 252 arrangements of 5 against 5, U = 0, 1, 2 and 3
  // are reached by 1, 1, 2 and 3 of them.
  EXPECT_DOUBLE_EQ(mann_whitney_lower_tail(5, 5, 0), 1.0 / 252);
  EXPECT_DOUBLE_EQ(mann_whitney_lower_tail(5, 5, 2), 4.0 / 252);
  EXPECT_DOUBLE_EQ(mann_whitney_lower_tail(5, 5, 3), 7.0 / 252);
  EXPECT_DOUBLE_EQ(mann_whitney_lower_tail(3, 7, 30), 1.0);
  // Symmetric in the two sizes, and P(U <= mn/2 - 1/2) = 1/2 for odd mn.
  EXPECT_DOUBLE_EQ(mann_whitney_lower_tail(4, 9, 10),
                   mann_whitney_lower_tail(9, 4, 10));
  EXPECT_NEAR(mann_whitney_lower_tail(7, 9, 31), 0.5, 1e-12);
}

TEST(RatioInterval, FiveAgainstFiveIsTheThirdPairwiseRatioFromEachEnd) {
  const std::vector<double> before = {1.0, 2.0, 4.0, 8.0, 16.0};
  std::vector<double> after;
  for (const double b : before) after.push_back(b * 1.5);
  const ratio_interval r = ratio_with_interval(before, after);
  // The 25 log-differences are log 1.5 + k log 2 for k = -4 .. 4, with
  // 5 - |k| pairs each: the median is k = 0, the third from each end k = -3
  // and k = 3.
  EXPECT_NEAR(r.estimate, 1.5, 1e-12);
  EXPECT_NEAR(r.low, 1.5 / 8, 1e-12);
  EXPECT_NEAR(r.high, 1.5 * 8, 1e-12);
  EXPECT_NEAR(r.confidence, 1.0 - 2.0 * 4.0 / 252, 1e-12);
  EXPECT_EQ(r.n_before, 5u);
  EXPECT_EQ(r.n_after, 5u);
}

TEST(RatioInterval, TooFewRoundsGiveTheFullRangeAtItsLowerCoverage) {
  const std::vector<double> before = {1.0, 1.1, 1.2};
  const std::vector<double> after = {2.0, 2.2, 2.4};
  const ratio_interval r = ratio_with_interval(before, after);
  EXPECT_NEAR(r.low, 2.0 / 1.2, 1e-12);
  EXPECT_NEAR(r.high, 2.4 / 1.0, 1e-12);
  EXPECT_NEAR(r.confidence, 1.0 - 2.0 / 20, 1e-12);
  EXPECT_EQ(ratio_with_interval({}, after).confidence, 0.0);
}

TEST(RatioInterval, ASampleAgainstItselfIsOneWithAnIntervalAroundIt) {
  const std::vector<double> s = {3.0, 1.0, 2.0, 5.0, 4.0, 2.5, 3.5};
  const ratio_interval r = ratio_with_interval(s, s);
  EXPECT_DOUBLE_EQ(r.estimate, 1.0);
  EXPECT_LT(r.low, 1.0);
  EXPECT_GT(r.high, 1.0);
  EXPECT_NEAR(r.low * r.high, 1.0, 1e-12);
}

struct coverage_case {
  const char* name;
  std::size_t min_rounds, max_rounds;
  int draws;
};

void PrintTo(const coverage_case& c, std::ostream* os) { *os << c.name; }

class RatioIntervalCoverage : public testing::TestWithParam<coverage_case> {};

// Log-normal rounds with a known ratio, each side's count drawn anew: the
// exact small-sample path, and the normal approximation of long sweeps.
TEST_P(RatioIntervalCoverage, HoldsTheTrueRatioAtLeast93PercentOfDraws) {
  const coverage_case& c = GetParam();
  std::mt19937_64 random(20261221);
  std::uniform_int_distribution<std::size_t> rounds(c.min_rounds, c.max_rounds);
  std::lognormal_distribution<double> noise(0.0, 0.15);
  constexpr double kTrue = 1.25;
  int covered = 0, below_level = 0;
  for (int draw = 0; draw < c.draws; ++draw) {
    std::vector<double> before(rounds(random)), after(rounds(random));
    for (double& x : before) x = 0.010 * noise(random);
    for (double& x : after) x = 0.010 * kTrue * noise(random);
    const ratio_interval r = ratio_with_interval(before, after);
    covered += r.low <= kTrue && kTrue <= r.high ? 1 : 0;
    below_level += r.confidence < 0.95 ? 1 : 0;
  }
  EXPECT_GE(covered, c.draws * 93 / 100) << covered << " of " << c.draws;
  EXPECT_EQ(below_level, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Draws, RatioIntervalCoverage,
    testing::Values(coverage_case{"ExactFiveToFifty", 5, 50, 3000},
                    coverage_case{"ApproximateHundredsOfRounds", 150, 400, 300}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RatioInterval, ExactAndApproximateCriticalRanksAgreeWhereTheyMeet) {
  // 126 against 126 is just past the exact path's bound, 125 within it:
  // their intervals on one sample pair differ by far less than the noise.
  std::mt19937_64 random(7);
  std::lognormal_distribution<double> noise(0.0, 0.1);
  std::vector<double> a(126), b(126);
  for (double& x : a) x = noise(random);
  for (double& x : b) x = noise(random);
  const ratio_interval approximate = ratio_with_interval(a, b);
  a.pop_back();
  b.pop_back();
  const ratio_interval exact = ratio_with_interval(a, b);
  EXPECT_NEAR(approximate.confidence, exact.confidence, 0.005);
  EXPECT_NEAR(approximate.low / exact.low, 1.0, 0.02);
  EXPECT_NEAR(approximate.high / exact.high, 1.0, 0.02);
}

// --- Crafted sweeps, written by the sweep's own JSON writer -------------

constexpr std::uint64_t kElements = 1 << 20;

struct crafted_sweep {
  std::vector<std::uint32_t> threads = {1, 2, 4};
  std::vector<std::string_view> kernels = {"sum_par", "sum_loc_cpp"};
  std::size_t rounds = 20;
  std::uint64_t seed = 1;
  double noise = 0.02;  // sigma of the log-normal rounds
  // Per-kernel and per-count factors on the times.
  std::function<double(std::string_view kernel, std::uint32_t threads)>
      kernel_scale = [](std::string_view, std::uint32_t) { return 1.0; };
  std::function<double(std::uint32_t threads)> reference_scale =
      [](std::uint32_t) { return 1.0; };
  std::string cpu = "Test CPU";
};

std::string json_of(const crafted_sweep& s) {
  sweep_plan plan;
  for (const std::string_view k : s.kernels) plan.kernels.push_back(*find_kernel(k));
  plan.threads = s.threads;
  plan.sizes = {kElements};
  machine on;
  on.context.cpu_model = s.cpu;
  on.context.version = "1.0.0";
  sweep_samples samples;
  std::mt19937_64 random(s.seed);
  std::lognormal_distribution<double> noise(0.0, s.noise);
  for (const std::uint32_t t : s.threads) {
    cell_samples c;
    c.threads = t;
    c.elements = kElements;
    c.rounds = static_cast<std::uint32_t>(s.rounds);
    for (std::size_t r = 0; r < s.rounds; ++r) {
      c.reference.push_back(1e-3 / t * s.reference_scale(t) * noise(random));
      c.static_reference.push_back(1.1e-3 / t * s.reference_scale(t) *
                                   noise(random));
      c.baseline.push_back(2e-3 * noise(random));
    }
    samples.cells.push_back(c);
  }
  for (std::size_t cell = 0; cell < samples.cells.size(); ++cell) {
    for (std::size_t k = 0; k < s.kernels.size(); ++k) {
      kernel_samples ks;
      ks.kernel = k;
      ks.cell = cell;
      const std::uint32_t t = samples.cells[cell].threads;
      for (std::size_t r = 0; r < s.rounds; ++r) {
        ks.seconds.push_back(1.2e-3 / t * s.kernel_scale(s.kernels[k], t) *
                             noise(random));
      }
      ks.result = 0;
      samples.kernels.push_back(ks);
    }
  }
  std::ostringstream out;
  write_json(out, analyse(samples, plan, on));
  return out.str();
}

sweep_file parsed(const std::string& text) {
  sweep_file file;
  std::string error;
  if (!parse_sweep_file(text, file, error)) ADD_FAILURE() << error;
  return file;
}

const compared_point* find_pair(const sweep_comparison& c,
                                const std::string& kernel,
                                std::uint32_t threads) {
  for (const compared_point& p : c.points) {
    if (p.kernel == kernel && p.threads == threads) return &p;
  }
  return nullptr;
}

class CompareReader : public testing::Test {
 protected:
  void SetUp() override {
    if (!sweep_file_reader_available()) {
      GTEST_SKIP() << "this build has no JSON reader (nlohmann-json3-dev)";
    }
  }
};

TEST_F(CompareReader, ReadsEveryPointAndCountTheSweepWrites) {
  const sweep_file f = parsed(json_of({}));
  ASSERT_EQ(f.points.size(), 6u);
  ASSERT_EQ(f.counts.size(), 3u);
  EXPECT_EQ(f.schema_version, kSchemaVersion);
  EXPECT_EQ(f.points[0].kernel, "sum_par");
  EXPECT_EQ(f.points[0].seconds.size(), 20u);
  EXPECT_EQ(f.counts[f.points[4].count].threads, f.points[4].threads);
  EXPECT_EQ(f.counts[1].static_reference.size(), 20u);
  const auto cpu = std::find_if(f.context.begin(), f.context.end(),
                                [](const auto& kv) { return kv.first == "cpu"; });
  ASSERT_NE(cpu, f.context.end());
  EXPECT_EQ(cpu->second, "Test CPU");
}

TEST_F(CompareReader, AFileAgainstItselfIsNoChangeEverywhere) {
  const sweep_file f = parsed(json_of({}));
  const sweep_comparison c = compare_sweeps(f, f, kernel_catalogue());
  ASSERT_EQ(c.points.size(), 6u);
  EXPECT_EQ(c.count(verdict::no_change), 6u);
  EXPECT_EQ(c.machine_changed_count(), 0u);
  EXPECT_TRUE(c.context.empty());
  for (const compared_point& p : c.points) {
    EXPECT_DOUBLE_EQ(p.time.estimate, 1.0) << p.kernel;
  }
}

TEST_F(CompareReader, OneKernelScaledByAQuarterIsSlowerAndNoOtherIs) {
  crafted_sweep old_run;
  crafted_sweep new_run = old_run;
  new_run.seed = 2;  // fresh noise: a second process, not a copy
  new_run.kernel_scale = [](std::string_view k, std::uint32_t) {
    return k == "sum_loc_cpp" ? 1.25 : 1.0;
  };
  const sweep_comparison c = compare_sweeps(
      parsed(json_of(old_run)), parsed(json_of(new_run)), kernel_catalogue());
  for (const compared_point& p : c.points) {
    SCOPED_TRACE(p.kernel + " at " + std::to_string(p.threads));
    EXPECT_FALSE(p.machine_changed);
    if (p.kernel == "sum_loc_cpp") {
      EXPECT_EQ(p.outcome, verdict::slower);
      EXPECT_GE(p.time.estimate, 1.15);
      EXPECT_LE(p.time.estimate, 1.35);
      EXPECT_LE(p.time.low, 1.25);
      EXPECT_GE(p.time.high, 1.25);
      EXPECT_LT(p.share.high, 1.0);  // a smaller share of the same read
    } else {
      EXPECT_EQ(p.outcome, verdict::no_change);
    }
  }
}

TEST_F(CompareReader, PairsByKernelThreadsAndSizeAndListsTheRestOnce) {
  crafted_sweep old_run;
  old_run.threads = {1, 2};
  old_run.kernels = {"sum_par", "sum_loc_cpp"};
  crafted_sweep new_run;
  new_run.threads = {2, 4};
  new_run.kernels = {"sum_loc_cpp", "sum_cpp_bar"};
  const sweep_comparison c = compare_sweeps(
      parsed(json_of(old_run)), parsed(json_of(new_run)), kernel_catalogue());
  ASSERT_EQ(c.points.size(), 1u);
  EXPECT_EQ(c.points[0].kernel, "sum_loc_cpp");
  EXPECT_EQ(c.points[0].threads, 2u);
  std::vector<std::string> before, after;
  for (const point_key& k : c.only_before) before.push_back(point_name(k, false));
  for (const point_key& k : c.only_after) after.push_back(point_name(k, false));
  EXPECT_EQ(before, (std::vector<std::string>{"sum_par at 1 thread",
                                              "sum_par at 2 threads",
                                              "sum_loc_cpp at 1 thread"}));
  EXPECT_EQ(after, (std::vector<std::string>{"sum_loc_cpp at 4 threads",
                                             "sum_cpp_bar at 2 threads",
                                             "sum_cpp_bar at 4 threads"}));
  std::ostringstream table;
  write_compare_table(table, c, kWideTerminal);
  EXPECT_NE(table.str().find("Only in OLD"), std::string::npos);
  EXPECT_NE(table.str().find("sum_cpp_bar at 4 threads"), std::string::npos);
}

TEST_F(CompareReader, ListsTheDifferingContextBeforeAnyFigure) {
  crafted_sweep other;
  other.cpu = "Other CPU";
  const sweep_comparison c = compare_sweeps(
      parsed(json_of({})), parsed(json_of(other)), kernel_catalogue());
  ASSERT_EQ(c.context.size(), 1u);
  EXPECT_EQ(c.context[0].field, "cpu");
  EXPECT_EQ(c.context[0].before, "Test CPU");
  EXPECT_EQ(c.context[0].after, "Other CPU");
  std::ostringstream table;
  write_compare_table(table, c, kWideTerminal);
  const std::string text = table.str();
  ASSERT_NE(text.find("Other CPU"), std::string::npos);
  EXPECT_LT(text.find("Other CPU"), text.find("sum_par "));
}

// --- The machine-changed rule --------------------------------------------

struct machine_case {
  const char* name;
  double reference_scale;  // NEW's references at 2 threads, over OLD's
  double kernel_scale;     // NEW's sum_par at 2 threads, over OLD's
  double noise;
  bool changed;
  verdict expected;
};

void PrintTo(const machine_case& c, std::ostream* os) { *os << c.name; }

class MachineChangedRule : public testing::TestWithParam<machine_case> {
 protected:
  void SetUp() override {
    if (!sweep_file_reader_available()) {
      GTEST_SKIP() << "this build has no JSON reader (nlohmann-json3-dev)";
    }
  }
};

TEST_P(MachineChangedRule, JudgesOnTheShareWhereAReferenceMoved) {
  const machine_case& m = GetParam();
  crafted_sweep old_run;
  old_run.noise = m.noise;
  crafted_sweep new_run = old_run;
  new_run.seed = 9;
  new_run.reference_scale = [&m](std::uint32_t t) {
    return t == 2 ? m.reference_scale : 1.0;
  };
  new_run.kernel_scale = [&m](std::string_view k, std::uint32_t t) {
    return k == "sum_par" && t == 2 ? m.kernel_scale : 1.0;
  };
  const sweep_comparison c = compare_sweeps(
      parsed(json_of(old_run)), parsed(json_of(new_run)), kernel_catalogue());
  const compared_point* p = find_pair(c, "sum_par", 2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->machine_changed, m.changed);
  EXPECT_EQ(p->outcome, m.expected) << verdict_name(p->outcome);
  // Only the count whose references moved is marked (where the noise is
  // small enough for the others to hold still).
  if (m.noise < 0.1) {
    EXPECT_FALSE(find_pair(c, "sum_par", 4)->machine_changed);
  }
  if (m.changed) {
    const std::vector<std::string> lines = machine_changes(c, *p);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(" at 2 threads differed: "), std::string::npos)
        << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, MachineChangedRule,
    testing::Values(
        // The machine halved its bandwidth and the kernel followed: the raw
        // time says 2x slower, the share says nothing changed.
        machine_case{"HalvedMachineKernelFollows", 2.0, 2.0, 0.02, true,
                     verdict::no_change},
        // The machine halved, the kernel slowed by more: slower on share.
        machine_case{"HalvedMachineKernelSlowerStill", 2.0, 3.0, 0.02, true,
                     verdict::slower},
        // 25 % apart with wide, overlapping intervals: the median rule.
        machine_case{"QuarterApartInNoise", 1.25, 1.25, 0.3, true,
                     verdict::no_change},
        // 5 % apart with tight intervals that do not overlap.
        machine_case{"FivePercentApartDisjoint", 1.05, 1.05, 0.002, true,
                     verdict::no_change},
        // The same machine: a 1.5x slower kernel is judged on time.
        machine_case{"SameMachineSlowerKernel", 1.0, 1.5, 0.05, false,
                     verdict::slower}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(MachineChangedRule, NamesTheReferenceTheCountAndBothRates) {
  sweep_file before, after;
  for (sweep_file* f : {&before, &after}) {
    const double rate = f == &before ? 59.1 : 34.3;  // GB/s
    sweep_file_count c;
    c.threads = 2;
    c.elements = 1 << 28;
    const double seconds = 4.0 * static_cast<double>(c.elements) / (rate * 1e9);
    c.reference = std::vector<double>(9, seconds);
    c.static_reference = c.reference;
    c.baseline = c.reference;
    f->counts.push_back(c);
    f->points.push_back({"sum_par", 2, c.elements, c.reference, 0});
  }
  const sweep_comparison c = compare_sweeps(before, after, kernel_catalogue());
  ASSERT_EQ(c.points.size(), 1u);
  ASSERT_TRUE(c.points[0].machine_changed);
  EXPECT_EQ(machine_changes(c, c.points[0])[0],
            "the read ceiling at 2 threads differed: 59.1 vs 34.3 GB/s");
}

// One count of 2 threads at 2^20 elements in each file: the references'
// and the baseline's rounds from their GB/s, and one kernel's seconds; its
// data marked as in memory, where a share can be a basis for a verdict.
sweep_file one_count(double ceiling_gb_per_s, double static_gb_per_s,
                     const std::string& kernel, double kernel_seconds,
                     double baseline_seconds) {
  sweep_file f;
  sweep_file_count c;
  c.threads = 2;
  c.elements = 1 << 20;
  const double bytes = 4.0 * static_cast<double>(c.elements);
  c.reference = std::vector<double>(9, bytes / (ceiling_gb_per_s * 1e9));
  c.static_reference = std::vector<double>(9, bytes / (static_gb_per_s * 1e9));
  c.baseline = std::vector<double>(9, baseline_seconds);
  f.counts.push_back(c);
  f.points.push_back(
      {kernel, 2, c.elements, std::vector<double>(9, kernel_seconds), 0, true});
  return f;
}

// The sequential sum's reference at several threads is itself: its share
// is 1 whatever happened. Where the machine stayed, it is judged on its
// time, or no slowdown of it could ever be seen; where it changed, time
// across two processes is its only basis, which a same-binary null does
// not hold at several threads, so it gets no verdict and the text points
// to ab.
TEST(MachineChangedRule, ASequentialKernelIsJudgedOnItsTimeOnlyOnOneMachine) {
  const sweep_comparison steady = compare_sweeps(
      one_count(60, 60, "sum", 1e-3, 1e-3),
      one_count(60, 60, "sum", 1.3e-3, 1.3e-3), kernel_catalogue());
  ASSERT_EQ(steady.points.size(), 1u);
  EXPECT_FALSE(steady.points[0].machine_changed);
  EXPECT_EQ(steady.points[0].outcome, verdict::slower);
  EXPECT_FALSE(steady.points[0].time_only_across_processes);

  const sweep_comparison c = compare_sweeps(
      one_count(60, 60, "sum", 1e-3, 1e-3),
      one_count(30, 30, "sum", 1.3e-3, 1.3e-3), kernel_catalogue());
  ASSERT_EQ(c.points.size(), 1u);
  const compared_point& p = c.points[0];
  EXPECT_TRUE(p.machine_changed);
  EXPECT_FALSE(p.judged_on_share);
  EXPECT_EQ(p.outcome, verdict::no_change);
  EXPECT_TRUE(p.time_only_across_processes);
  std::ostringstream table;
  write_compare_table(table, c, kWideTerminal);
  EXPECT_NE(table.str().find("time across processes only: no verdict; "
                             "parsum-sweep ab"),
            std::string::npos)
      << table.str();
}

// One disturbed run of the static read (21 GB/s against 100) makes the
// share fall while the kernel itself got faster: no verdict, and it says
// why, instead of a "slower" that fails a CI gate.
TEST(MachineChangedRule, AShareTheKernelsTimeContradictsGivesNoVerdict) {
  const sweep_comparison c = compare_sweeps(
      one_count(100, 21, "sum_par", 1e-4, 4e-4),
      one_count(100, 100, "sum_par", 0.9e-4, 4e-4), kernel_catalogue());
  ASSERT_EQ(c.points.size(), 1u);
  const compared_point& p = c.points[0];
  EXPECT_TRUE(p.judged_on_share);
  EXPECT_TRUE(p.time_contradicts_share);
  EXPECT_EQ(p.outcome, verdict::no_change);
  std::ostringstream table;
  write_compare_table(table, c, kWideTerminal);
  EXPECT_NE(table.str().find("share and time disagree"), std::string::npos)
      << table.str();
  // A reference that held is described as holding, not as differing.
  for (const reference_move& m : c.references) {
    const std::string description = reference_description(m, c.several_sizes);
    EXPECT_EQ(description.find("differed") != std::string::npos, m.moved)
        << description;
  }
}

// --- Where a reference is noise ----------------------------------------

// sum_par at 2 threads, 2^20 elements, 9 rounds each: the static read's
// and the kernel's per-round times, given by their medians and a spread.
sweep_file noisy_count(double static_s, double static_spread, double kernel_s,
                       bool in_memory) {
  sweep_file f;
  sweep_file_count c;
  c.threads = 2;
  c.elements = 1 << 20;
  for (int r = 0; r < 9; ++r) {
    const double step = static_cast<double>(r - 4) / 4.0;  // -1 .. 1
    c.static_reference.push_back(static_s * (1.0 + static_spread * step));
    c.reference.push_back(static_s * (1.0 + static_spread * step));
    c.baseline.push_back(4e-4);
  }
  f.counts.push_back(c);
  sweep_file_point p{"sum_par", 2, c.elements, std::vector<double>(9, kernel_s), 0,
                     in_memory};
  for (int r = 0; r < 9; ++r) p.seconds[r] *= 1.0 + 0.002 * (r - 4);
  f.points.push_back(p);
  return f;
}

struct noise_case {
  const char* name;
  sweep_file before, after;
  bool judged_on_share;
  verdict expected;
  std::string reason;  // in the verdict's text
};

void PrintTo(const noise_case& c, std::ostream* os) { *os << c.name; }

// A verdict withheld (share and time disagree, time across processes only)
// was counted as "no change", which the note beside it denied.
std::string word_of(const noise_case& c) {
  return c.judged_on_share ? "no change" : "undecided";
}

class ReferenceNoiseRule : public testing::TestWithParam<noise_case> {};

TEST_P(ReferenceNoiseRule, AShareIsABasisOnlyInMemoryWithASteadyReference) {
  const noise_case& c = GetParam();
  const sweep_comparison cmp = compare_sweeps(c.before, c.after, kernel_catalogue());
  ASSERT_EQ(cmp.points.size(), 1u);
  const compared_point& p = cmp.points[0];
  EXPECT_TRUE(p.machine_changed);
  EXPECT_EQ(p.judged_on_share, c.judged_on_share);
  EXPECT_EQ(p.outcome, c.expected) << verdict_name(p.outcome);
  EXPECT_EQ(verdict_word(p), word_of(c));
  std::ostringstream table;
  write_compare_table(table, cmp, kWideTerminal);
  EXPECT_NE(table.str().find(c.reason), std::string::npos) << table.str();
  EXPECT_NE(table.str().find(word_of(c) == "undecided" ? "0 no change, 1 undecided"
                                                       : "1 no change, 0 undecided"),
            std::string::npos)
      << table.str();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReferenceNoiseRule,
    testing::Values(
        // The machine halved its bandwidth, steadily, and the kernel
        // followed: in memory the share is the basis and says no change.
        noise_case{"InMemorySteadyReference", noisy_count(1e-4, 0.01, 2e-4, true),
                   noisy_count(2e-4, 0.01, 4e-4, true), true, verdict::no_change,
                   "no change (on share: machine changed)"},
        // The same figures in cache: the reference is no bound there, so
        // the share is no basis; the time doubled, but so did everything
        // timed in its rounds, and a time the share does not confirm is
        // no verdict where the machine changed.
        noise_case{"InCacheOnTime", noisy_count(1e-4, 0.01, 2e-4, false),
                   noisy_count(2e-4, 0.01, 4e-4, false), false,
                   verdict::no_change, "share and time disagree"},
        // In memory, but the reference's own rounds spread +/-20 %: as
        // wide as the threshold, it is no basis either, and it does not
        // confirm the doubled time.
        noise_case{"InMemoryWideReference", noisy_count(1e-4, 0.2, 2e-4, true),
                   noisy_count(2e-4, 0.2, 4e-4, true), false,
                   verdict::no_change, "share and time disagree"},
        // In cache, the kernel's time doubled while its reference held:
        // the share agrees with the time, but a share refused as a basis
        // confirms nothing, and time across two processes alone is no
        // verdict where the machine changed (a same-binary null does not
        // hold on it): ab is named instead.
        noise_case{"InCacheConfirmedByTheShare",
                   noisy_count(1e-4, 0.01, 2e-4, false),
                   noisy_count(1.3e-4, 0.01, 4e-4, false), false,
                   verdict::no_change,
                   "time across processes only: no verdict; parsum-sweep ab"},
        // In cache the static read swung from 7.7 to 3.4 GB/s (as in two
        // runs of one binary), the kernel's time rose 30 % and its share
        // rose 1.7x: both beyond the threshold, opposite ways: no verdict.
        noise_case{"InCacheTimeAndShareOpposite",
                   noisy_count(2.3e-4, 0.01, 1e-4, false),
                   noisy_count(5.0e-4, 0.01, 1.3e-4, false), false,
                   verdict::no_change, "share and time disagree"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ReferenceNoiseRule, StealThatTellsTheFilesApartMarksTheMachineChanged) {
  sweep_file before = noisy_count(1e-4, 0.01, 2e-4, true);
  sweep_file after = noisy_count(1e-4, 0.01, 2e-4, true);
  before.counts[0].steal_known = after.counts[0].steal_known = true;
  before.counts[0].steal_share = 0.061;
  after.counts[0].steal_share = 0.003;
  before.counts[0].cpus = after.counts[0].cpus = {0, 1, 2, 3};
  before.steal_known = after.steal_known = true;
  before.steal_share = 0.05;
  after.steal_share = 0.004;
  before.steal_cpus = {0, 1, 2, 3};
  const sweep_comparison c = compare_sweeps(before, after, kernel_catalogue());
  ASSERT_EQ(c.points.size(), 1u);
  EXPECT_TRUE(c.points[0].machine_changed);
  const std::vector<std::string> changes = machine_changes(c, c.points[0]);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], "the host took 6.1 % of CPUs 0-3 in OLD, 0.3 % in NEW");
  ASSERT_EQ(c.steal_changes.size(), 2u);
  EXPECT_EQ(c.steal_changes[0],
            "the host took 5.0 % of CPUs 0-3 in OLD, 0.4 % in NEW over the "
            "whole run");
  // Steal below 1 % on both sides, or unknown on one, says nothing.
  before.counts[0].steal_share = 0.009;
  after.counts[0].steal_known = false;
  before.steal_share = 0.009;
  EXPECT_FALSE(compare_sweeps(before, after, kernel_catalogue())
                   .points[0]
                   .machine_changed);
}

// Two runs of one build, recorded on this project's shared 15-vCPU guest
// while other builds ran, at 1 and 4 threads on 16 KiB to 4 MiB: every
// size in cache. The rule that judged a moved machine on the share gave
// three "faster" verdicts here (sum_par and sum_loc_cpp at 4 threads,
// 16 KiB, on shares of 374x and 82x); none is true.
TEST(CompareNullControl, TwoRecordedRunsOfOneBuildGiveNoVerdict) {
  if (!sweep_file_reader_available()) {
    GTEST_SKIP() << "this build has no JSON reader (nlohmann-json3-dev)";
  }
  sweep_file runs[2];
  for (int i = 0; i < 2; ++i) {
    std::string error;
    const std::string path = std::string(PARSUM_TEST_DATA_DIR) +
                             (i == 0 ? "/null_control_a.json"
                                     : "/null_control_b.json");
    ASSERT_TRUE(read_sweep_file(path, runs[i], error)) << path << ": " << error;
  }
  for (const sweep_file_point& p : runs[0].points) {
    EXPECT_FALSE(p.in_memory) << p.kernel << " at " << p.elements;
  }
  for (const bool forward : {true, false}) {
    const sweep_comparison c = forward ? compare_sweeps(runs[0], runs[1], kernel_catalogue())
                                       : compare_sweeps(runs[1], runs[0], kernel_catalogue());
    EXPECT_EQ(c.points.size(), 18u);
    EXPECT_GT(c.machine_changed_count(), 0u);  // the references did move
    EXPECT_EQ(c.count(verdict::slower), 0u);
    EXPECT_EQ(c.count(verdict::faster), 0u);
    for (const compared_point& p : c.points) EXPECT_FALSE(p.judged_on_share);
  }
}

// "No change" said of an interval that reaches past the threshold told
// the reader the change lay within it: such a pair is undecided, and
// counted apart.
TEST(CompareVerdict, AThresholdTheIntervalDoesNotClearGivesNoChangeOrUndecided) {
  sweep_file before, after;
  for (sweep_file* f : {&before, &after}) {
    sweep_file_count c;
    c.threads = 1;
    c.elements = 1000;
    c.reference = std::vector<double>(12, 1.0);
    c.static_reference = c.reference;
    c.baseline = c.reference;
    f->counts.push_back(c);
    std::vector<double> seconds;
    const double scale = f == &before ? 1.0 : 1.2;
    for (int r = 0; r < 12; ++r) seconds.push_back(scale * (1.0 + 0.001 * r));
    f->points.push_back({"sum_par", 1, 1000, seconds, 0});
  }
  compare_settings settings;
  settings.threshold_percent = 10.0;
  EXPECT_EQ(compare_sweeps(before, after, kernel_catalogue(), settings)
                .points[0]
                .outcome,
            verdict::slower);
  EXPECT_EQ(compare_sweeps(after, before, kernel_catalogue(), settings)
                .points[0]
                .outcome,
            verdict::faster);
  // 1.2 [1.19x, 1.20x]: across a threshold of 20 %, within one of 25 %.
  for (const auto& [threshold, word] :
       {std::pair{20.0, "undecided"}, std::pair{25.0, "no change"}}) {
    SCOPED_TRACE(threshold);
    settings.threshold_percent = threshold;
    const sweep_comparison c =
        compare_sweeps(before, after, kernel_catalogue(), settings);
    EXPECT_EQ(c.points[0].outcome, verdict::no_change);
    EXPECT_EQ(verdict_word(c.points[0]), word);
    std::ostringstream table;
    write_compare_table(table, c, 200);
    EXPECT_NE(table.str().find(threshold == 20.0
                                   ? "0 no change, 1 undecided"
                                   : "1 no change, 0 undecided"),
              std::string::npos)
        << table.str();
  }
}

// --- Bad input, through the whole subcommand ------------------------------

struct run_result {
  int status = -1;
  std::string out, err;
};

run_result run_compare(std::vector<std::string> args) {
  args.insert(args.begin(), "compare");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  run_result r;
  r.status = compare_program(static_cast<int>(args.size()), argv.data(),
                             kernel_catalogue(), out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// A directory of the running test's own: ctest runs the cases of one
// suite in parallel processes, which must not overwrite each other's
// files.
std::string scratch(const std::string& name) {
  const testing::TestInfo* test =
      testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = "compare_" + std::string(test->test_suite_name()) + "_" +
                    test->name();
  std::replace(dir.begin(), dir.end(), '/', '_');
  const std::filesystem::path path =
      std::filesystem::path(testing::TempDir()) / dir;
  std::filesystem::create_directories(path);
  return (path / name).string();
}

std::string write_scratch(const std::string& name, const std::string& text) {
  const std::string path = scratch(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string replaced(std::string text, const std::string& from,
                     const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "no '" << from << "'";
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct bad_input {
  const char* name;
  // The file's path, made ready; `good` is a valid sweep's JSON.
  std::function<std::string(const std::string& good)> make;
  const char* reason;  // a part of the one line expected
};

void PrintTo(const bad_input& c, std::ostream* os) { *os << c.name; }

class CompareBadInput : public testing::TestWithParam<bad_input> {};

TEST_P(CompareBadInput, ExitsTwoWithOneLineNamingTheFileAndNothingOnStdout) {
  if (!sweep_file_reader_available()) {
    GTEST_SKIP() << "this build has no JSON reader (nlohmann-json3-dev)";
  }
  const bad_input& c = GetParam();
  const std::string good = json_of({});
  const std::string good_path = write_scratch("good.json", good);
  const std::string bad_path = c.make(good);
  const run_result r = run_compare({good_path, bad_path});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_LT(r.err.size(), 400u) << r.err.substr(0, 400);
  EXPECT_NE(r.err.find(bad_path + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
}

std::string with(const std::string& name, const std::string& text) {
  return write_scratch(name, text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CompareBadInput,
    testing::Values(
        bad_input{"Empty", [](auto&) { return with("empty.json", ""); },
                  "is empty"},
        bad_input{"Truncated",
                  [](const std::string& g) {
                    return with("truncated.json", g.substr(0, g.size() / 2));
                  },
                  "parse error"},
        bad_input{"EmptyArray", [](auto&) { return with("array.json", "[]"); },
                  "holds array at the top, not an object"},
        bad_input{"TopLevelString",
                  [](auto&) { return with("string.json", "\"points\""); },
                  "holds string at the top"},
        bad_input{"ThreadsAsAString",
                  [](const std::string& g) {
                    return with("wrong_type.json",
                                replaced(g, "\"threads\": 2,", "\"threads\": \"2\","));
                  },
                  "threads is string, not a whole number"},
        bad_input{"NoPoints",
                  [](const std::string& g) {
                    return with("no_points.json",
                                replaced(g, "\"points\":", "\"pointz\":"));
                  },
                  "has no points"},
        bad_input{"NaNToken",
                  [](const std::string& g) {
                    return with("nan.json",
                                replaced(g, "\"seconds\": [", "\"seconds\": [NaN, "));
                  },
                  "parse error"},
        bad_input{"InfinityToken",
                  [](const std::string& g) {
                    return with("inf.json", replaced(g, "\"seconds\": [",
                                                     "\"seconds\": [Infinity, "));
                  },
                  "parse error"},
        bad_input{"NumberBeyondDouble",
                  [](const std::string& g) {
                    return with("huge.json",
                                replaced(g, "\"seconds\": [", "\"seconds\": [1e400, "));
                  },
                  "number overflow"},
        bad_input{"NegativeTime",
                  [](const std::string& g) {
                    return with("negative.json",
                                replaced(g, "\"seconds\": [", "\"seconds\": [-0.001, "));
                  },
                  "not a time above zero"},
        bad_input{"ZeroTime",
                  [](const std::string& g) {
                    return with("zero.json", replaced(g, "\"reference_seconds\": [",
                                                      "\"reference_seconds\": [0, "));
                  },
                  "not a time above zero"},
        bad_input{"Nested200000Deep",
                  [](auto&) {
                    return with("deep.json", std::string(200000, '[') +
                                                 std::string(200000, ']'));
                  },
                  "more than 32 deep"},
        bad_input{"FiftyMegabyteString",
                  [](const std::string& g) {
                    return with("long_string.json",
                                replaced(g, "\"cpu\": \"",
                                         "\"cpu\": \"" + std::string(50000000, 'x')));
                  },
                  "bytes, more than the 65536"},
        bad_input{"DuplicatePoints",
                  [](const std::string& g) {
                    const std::size_t start = g.find("\n    {\"kernel\"");
                    const std::size_t end = g.find('\n', start + 1);
                    std::string copy = g;
                    copy.insert(end, "," + g.substr(start, end - start));
                    // The copied line may end in a comma of its own.
                    return with("duplicate.json",
                                replaced(copy, "},,", "},"));
                  },
                  "repeats points[0]"},
        bad_input{"DuplicateKey",
                  [](const std::string& g) {
                    return with("duplicate_key.json",
                                replaced(g, "\"cpu\": ", "\"cpu\": \"a\", \"cpu\": "));
                  },
                  "has the key \"cpu\" twice"},
        bad_input{"Directory",
                  [](auto&) {
                    const std::string dir = scratch("a_directory.json");
                    std::filesystem::create_directories(dir);
                    return dir;
                  },
                  "is a directory"},
        bad_input{"DevZero", [](auto&) { return std::string("/dev/zero"); },
                  "is a character device"},
        bad_input{"Fifo",
                  [](auto&) {
                    const std::string fifo = scratch("fifo.json");
                    std::filesystem::remove(fifo);
                    if (mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
                    return fifo;
                  },
                  "is a FIFO"},
        bad_input{"Missing",
                  [](auto&) { return scratch("does_not_exist.json"); },
                  "No such file or directory"},
        bad_input{"OtherSchemaVersion",
                  [](const std::string& g) {
                    return with("version.json",
                                replaced(g, "\"schema_version\": " +
                                                std::to_string(kSchemaVersion),
                                         "\"schema_version\": 999"));
                  },
                  "has schema version 999, and this build reads version"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CompareReaderLimits, RefusesAFileAboveTheByteLimitBeforeParsing) {
  sweep_file_reading reading;
  reading.limits.max_bytes = 100;
  const std::string path = write_scratch("over_limit.json", std::string(101, ' '));
  sweep_file file;
  std::string error;
  EXPECT_FALSE(read_sweep_file(path, reading, file, error));
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

// --- Exit statuses --------------------------------------------------------

TEST(CompareExitStatus, FollowsTheConventions) {
  if (!sweep_file_reader_available()) {
    GTEST_SKIP() << "this build has no JSON reader (nlohmann-json3-dev)";
  }
  crafted_sweep slower;
  slower.seed = 5;
  slower.kernel_scale = [](std::string_view k, std::uint32_t) {
    return k == "sum_par" ? 1.25 : 1.0;
  };
  const std::string a = write_scratch("exit_a.json", json_of({}));
  const std::string b = write_scratch("exit_b.json", json_of(slower));

  EXPECT_EQ(run_compare({a, a}).status, 0);
  EXPECT_EQ(run_compare({"--fail-on-regression", a, a}).status, 0);
  EXPECT_EQ(run_compare({a, b}).status, 0);
  const run_result gated = run_compare({a, b, "--fail-on-regression"});
  EXPECT_EQ(gated.status, 1);
  EXPECT_NE(gated.out.find("slower"), std::string::npos);
  // A gate that closes says so on stderr, which a CI log keeps.
  EXPECT_NE(gated.err.find("slower beyond the 10 % threshold"),
            std::string::npos)
      << gated.err;
  // Faster is no regression.
  EXPECT_EQ(run_compare({"--fail-on-regression", b, a}).status, 0);

  const run_result help = run_compare({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: parsum-sweep compare"), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {a}, {a, a, a}, {"--threshold", "-1", a, a},
        {"--threshold", "x", a, a}, {"--format", "xml", a, a},
        {"--plot", "out.gif", a, a}, {"--bogus", a, a}}) {
    const run_result r = run_compare(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(CompareFormats, CsvAndJsonHoldEveryPairAndTheUnmatched) {
  if (!sweep_file_reader_available()) {
    GTEST_SKIP() << "this build has no JSON reader (nlohmann-json3-dev)";
  }
  crafted_sweep fewer;
  fewer.threads = {1, 2};
  const std::string a = write_scratch("formats_a.json", json_of({}));
  const std::string b = write_scratch("formats_b.json", json_of(fewer));
  const run_result csv = run_compare({"--format", "csv", a, b});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream lines(csv.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 1u + 4 + 2);  // header, 4 pairs, 2 only in OLD
  const auto commas = [](const std::string& s) {
    return std::count(s.begin(), s.end(), ',');
  };
  for (const std::string& row : rows) EXPECT_EQ(commas(row), commas(rows[0])) << row;
  EXPECT_NE(rows.back().find("only in old"), std::string::npos);

  const run_result json = run_compare({"--format", "json", a, b});
  ASSERT_EQ(json.status, 0) << json.err;
  // The comparison's JSON is itself strict JSON the same reader takes.
  const std::string path = write_scratch("formats_out.json", json.out);
  sweep_file back;
  std::string error;
  EXPECT_FALSE(read_sweep_file(path, back, error));
  EXPECT_NE(error.find("has no schema_version"), std::string::npos) << error;
  EXPECT_NE(json.out.find("\"only_in_old\": [\n    {\"kernel\": \"sum_par\", "
                          "\"threads\": 4"),
            std::string::npos);
}

// --- The table's layout ---------------------------------------------------

ratio_interval interval_of(double estimate, double low, double high,
                           double confidence = 0.95) {
  ratio_interval r;
  r.n_before = r.n_after = 9;
  r.estimate = estimate;
  r.low = low;
  r.high = high;
  r.confidence = confidence;
  return r;
}

compared_point table_point(const std::string& kernel, ratio_interval time,
                           ratio_interval share, ratio_interval speedup) {
  compared_point p;
  p.kernel = kernel;
  p.threads = 4;
  p.elements = 1u << 16;
  p.before_median_s = 2.75e-6;
  p.after_median_s = 2.87e-6;
  p.time = time;
  p.share = share;
  p.speedup = speedup;
  p.outcome = verdict::no_change;
  p.too_few_rounds = !at_full_confidence(time.confidence);
  return p;
}

// The table's rows from the header on, cut into cells at every run of two
// or more blanks (a cell holds single blanks only).
std::vector<std::vector<std::string>> table_cells(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(table.substr(table.find("kernel ")));
  for (std::string line; std::getline(in, line) && !line.starts_with("share:");) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t gap = std::min(line.find("  ", at), line.size());
      if (gap > at) cells.push_back(line.substr(at, gap - at));
      at = line.find_first_not_of(' ', gap);
      if (at == std::string::npos) break;
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST(CompareTable, EveryColumnKeepsTwoBlanksWhateverItsWidth) {
  sweep_comparison c;
  const ratio_interval typical = interval_of(1.047, 1.031, 1.062);
  c.points = {
      table_point("sum", typical, typical, typical),
      // Intervals of a few rounds on a busy host: as wide as they come.
      table_point("sum_par", interval_of(3.163, 0.040, 297.304, 0.5),
                  interval_of(374.508, 1.450, 10368.153, 0.5),
                  interval_of(10.249, 5.432, 3925.949, 0.5)),
      table_point("sum_par_rr_no_cache", typical,
                  interval_of(0.002, 0.001, 0.003), typical)};
  std::ostringstream out;
  write_compare_table(out, c, kWideTerminal);
  const std::vector<std::vector<std::string>> rows = table_cells(out.str());
  ASSERT_EQ(rows.size(), 4u) << out.str();
  using cells = std::vector<std::string>;
  EXPECT_EQ(rows[0], (cells{"kernel", "threads", "size", "OLD median",
                            "NEW median", "time NEW/OLD", "share NEW/OLD",
                            "speedup NEW/OLD", "verdict"}));
  EXPECT_EQ(rows[2], (cells{"sum_par", "4", "256 KiB", "2.75 us", "2.87 us",
                            "3.163 [0.040, 297.304]*",
                            "374.508 [1.450, 10368.153]*",
                            "10.249 [5.432, 3925.949]*",
                            "undecided (too few rounds)"}))
      << out.str();
  EXPECT_EQ(rows[3][0], "sum_par_rr_no_cache");
  // Each interval column starts where its heading does, on every row.
  std::istringstream in(out.str().substr(out.str().find("kernel ")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line) && lines.size() < 4;) {
    lines.push_back(line);
  }
  for (const char* heading : {"time NEW/OLD", "share NEW/OLD",
                              "speedup NEW/OLD", "verdict"}) {
    const std::size_t column = lines[0].find(heading);
    for (std::size_t r = 1; r < lines.size(); ++r) {
      EXPECT_EQ(lines[r].find_first_not_of(' ', column - 2), column)
          << heading << " in row " << r << ":\n" << out.str();
    }
  }
}

TEST(CompareTable, TypicalFiguresTakeNoWiderColumnsThanTheyNeed) {
  sweep_comparison c;
  const ratio_interval typical = interval_of(1.047, 1.031, 1.062);
  c.points = {table_point("sum_loc_cpp", typical, typical, typical)};
  std::ostringstream out;
  write_compare_table(out, c, kWideTerminal);
  const std::vector<std::vector<std::string>> rows = table_cells(out.str());
  ASSERT_EQ(rows.size(), 2u) << out.str();
  ASSERT_EQ(rows[1].size(), 9u) << out.str();
  std::istringstream in(out.str().substr(out.str().find("kernel ")));
  for (std::string line; std::getline(in, line) && !line.starts_with("share:");) {
    // The headings and cells, two blanks apart, and nothing more.
    EXPECT_LE(line.size(), 130u) << line;
    EXPECT_NE(line.back(), ' ') << line;
  }
}

// --- The forest plot ------------------------------------------------------

std::string first_bytes(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

bool gnuplot_on_path() { return std::system("gnuplot --version >/dev/null 2>&1") == 0; }

std::string contents_of_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CompareForestPlot, IsTheImageItsNameSays) {
  if (!sweep_file_reader_available()) {
    GTEST_SKIP() << "this build has no JSON reader (nlohmann-json3-dev)";
  }
  if (!gnuplot_on_path()) GTEST_SKIP() << "gnuplot is not on PATH";
  crafted_sweep moved;
  moved.seed = 3;
  moved.reference_scale = [](std::uint32_t t) { return t == 2 ? 1.6 : 1.0; };
  moved.kernel_scale = [](std::string_view k, std::uint32_t) {
    return k == "sum_loc_cpp" ? 1.3 : 1.0;
  };
  const std::string a = write_scratch("plot_a.json", json_of({}));
  const std::string b = write_scratch("plot_b.json", json_of(moved));
  const struct {
    const char* name;
    std::string magic;
  } kinds[] = {{"forest.png", "\x89PNG\r\n"}, {"forest.svg", "<?xml"},
               {"forest.pdf", "%PDF-"}};
  for (const auto& kind : kinds) {
    const std::string image = scratch(kind.name);
    std::filesystem::remove(image);
    const run_result r = run_compare({"--plot", image, a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(first_bytes(image, kind.magic.size()), kind.magic) << kind.name;
    EXPECT_TRUE(std::filesystem::exists(image + ".dat"));
    EXPECT_TRUE(std::filesystem::exists(image + ".gp"));
  }
  // Machine-changed rows are marked in the data the plot draws.
  std::ifstream data(scratch("forest.png") + ".dat");
  std::stringstream text;
  text << data.rdbuf();
  EXPECT_NE(text.str().find("2T (machine)"), std::string::npos);
}

// A legend that named "share as time" markers the plot never drew, and a
// row whose interval lay wholly outside the band with "no change" and no
// reason beside it. Read from the inputs the plot is drawn from, so it
// needs no gnuplot: a marker's legend entry appears in the script only
// where some row of the data has that marker, and such a row's label says
// why.
TEST(CompareForestPlot, ItsLegendAndLabelsMatchTheRowsDrawn) {
  if (!sweep_file_reader_available()) {
    GTEST_SKIP() << "this build has no JSON reader (nlohmann-json3-dev)";
  }
  crafted_sweep moved;
  moved.seed = 5;
  // The machine moved at 2 threads: the rows there are judged on share.
  moved.reference_scale = [](std::uint32_t t) { return t == 2 ? 1.6 : 1.0; };
  const std::string a = write_scratch("legend_a.json", json_of({}));
  const std::string b = write_scratch("legend_b.json", json_of(moved));
  const std::string same = write_scratch("legend_c.json", [] {
    crafted_sweep again;
    again.seed = 9;
    return json_of(again);
  }());
  std::size_t outside_rows = 0;
  for (const auto& [after, on_share] :
       {std::pair{same, false}, std::pair{b, true}}) {
    const std::string image = scratch(on_share ? "moved.png" : "same.png");
    const run_result r = run_compare({"--plot", image, a, after});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string script = contents_of_file(image + ".gp");
    std::ifstream data(image + ".dat");
    bool any_on_share = false, any_on_time = false;
    for (std::string line; std::getline(data, line);) {
      if (line.starts_with("#")) continue;
      std::istringstream row(line);
      double n = 0, ratio = 0, low = 0, high = 0, raw = 0, raw_low = 0,
             raw_high = 0;
      int judged_on_share = 0;
      row >> n >> ratio >> low >> high >> raw >> raw_low >> raw_high >>
          judged_on_share;
      (judged_on_share == 1 ? any_on_share : any_on_time) = true;
      const std::string verdict = line.substr(line.rfind(" \"") + 2);
      if (verdict.starts_with("no change\"") &&
          (low > 1.1 || high < 1 / 1.1 ||
           (judged_on_share == 1 && (raw_low > 1.1 || raw_high < 1 / 1.1)))) {
        ADD_FAILURE() << "no reason beside a row outside the band: " << line;
      }
      outside_rows += low > 1.1 || high < 1 / 1.1 ? 1 : 0;
    }
    EXPECT_EQ(any_on_share, on_share) << image;
    EXPECT_EQ(script.find("share as time") != std::string::npos, any_on_share)
        << script;
    EXPECT_EQ(script.find("raw time") != std::string::npos, any_on_share);
    EXPECT_EQ(script.find("title 'time'") != std::string::npos, any_on_time);
  }
  // The moved run has rows outside the band: the label check had work.
  EXPECT_GT(outside_rows, 0u);
}

// The plot's path is checked before anything is compared, as the sweep
// checks its own: a missing last directory is made, and a path that cannot
// take the files fails at once (2, a refusal before any work, as the
// sweep's), in one line that names the reason, with nothing on stdout.
TEST(CompareForestPlot, ItsPathIsCheckedAsTheSweepChecksItsOwn) {
  if (!sweep_file_reader_available()) {
    GTEST_SKIP() << "this build has no JSON reader (nlohmann-json3-dev)";
  }
  // Two files, not one compared with itself, which would add a note.
  const std::string a = write_scratch("path_a.json", json_of({}));
  const std::string b = write_scratch("path_b.json", json_of({}));
  const std::string plain_file = write_scratch("plain_file", "x");
  const std::string directory = scratch("directory.png");
  std::filesystem::create_directories(directory);
  struct path_case {
    std::string image;
    int status;
    std::string says;  // in the one line on stderr; "" when it is done
  };
  for (const path_case& c : std::vector<path_case>{
           {scratch("made/forest.png"), 0, ""},
           {scratch("not/made/forest.png"), 2, "does not exist"},
           {directory, 2, "is a directory"},
           {plain_file + "/forest.png", 2, "is not a directory"},
       }) {
    const run_result r = run_compare({"--plot", c.image, a, b});
    EXPECT_EQ(r.status, c.status) << c.image << ": " << r.err;
    if (c.status == 0) {
      EXPECT_TRUE(std::filesystem::exists(c.image + ".dat")) << c.image;
      continue;
    }
    EXPECT_EQ(r.out, "") << c.image;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace parsum

// Catches an A/B session that a user would act on wrongly: a schedule that
// favours one side (both runs of a side adjacent in every pair, so a drift
// of the machine over the session reads as a change of code), pairs formed
// across processes of the wrong pair, a verdict from fewer pairs than give
// a 95 % interval or from one disturbed pair, a machine that changed
// between processes passed off as a change of code, a program taken for a
// parsum-sweep from its --version when it is not one, and command lines
// whose sweep options are eaten by ab or whose ab options reach the sweep,
// a default directory that a second session started in the same second
// takes over, and a progress line that says "about 0 s".

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "parsum/ab/ab.h"
#include "parsum/ab/ab_options.h"
#include "parsum/ab/ab_program.h"
#include "parsum/compare/compare_output.h"
#include "parsum/kernels/production.h"

namespace parsum {
namespace {

// --- The schedule ------------------------------------------------------

TEST(AbbaSchedule, AlternatesWhichSideOpensEachPair) {
  const std::vector<ab_slot> s = abba_schedule(4);
  const std::string order = [&] {
    std::string text;
    for (const ab_slot& slot : s) {
      text += slot.side == ab_side::old_program ? 'A' : 'B';
    }
    return text;
  }();
  EXPECT_EQ(order, "ABBAABBA");
  for (std::size_t k = 0; k < s.size(); ++k) EXPECT_EQ(s[k].pair, k / 2);
}

TEST(AbbaSchedule, EverySizeRunsEachSideOncePerPair) {
  for (const std::size_t runs : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(runs);
    const std::vector<ab_slot> s = abba_schedule(runs);
    ASSERT_EQ(s.size(), 2 * runs);
    std::size_t old_first = 0;
    for (std::size_t p = 0; p < runs; ++p) {
      EXPECT_NE(s[2 * p].side, s[2 * p + 1].side);
      old_first += s[2 * p].side == ab_side::old_program ? 1 : 0;
    }
    // Balanced within one: a linear drift over the session cancels.
    EXPECT_LE(old_first - runs / 2, 1u);
  }
}

// --- The interval over pairs -------------------------------------------

TEST(PairInterval, SixPairsAreTheFewestWithA95PercentInterval) {
  const ratio_interval five = pair_interval({1.2, 1.3, 1.25, 1.22, 1.28});
  EXPECT_LT(five.confidence, 0.95);
  const ratio_interval six = pair_interval({1.2, 1.3, 1.25, 1.22, 1.28, 1.21});
  EXPECT_GE(six.confidence, 0.95);
  EXPECT_EQ(six.n_before, 6u);
  EXPECT_EQ(six.n_after, 6u);
  EXPECT_DOUBLE_EQ(six.low, 1.2);
  EXPECT_DOUBLE_EQ(six.high, 1.3);
  // With nine pairs one extreme pair on each side falls outside.
  const ratio_interval nine =
      pair_interval({1.2, 1.3, 1.25, 1.22, 1.28, 1.21, 0.5, 3.0, 1.24});
  EXPECT_GE(nine.confidence, 0.95);
  EXPECT_DOUBLE_EQ(nine.low, 1.2);
  EXPECT_DOUBLE_EQ(nine.high, 1.3);
}

// --- Judging the pairs -------------------------------------------------

constexpr std::uint64_t kSmall = 1 << 12;  // in cache
constexpr std::uint64_t kLarge = 1 << 24;  // in memory

// One process's file: sum_par at 1 and 4 threads on two sizes, 9 rounds.
// `machine` scales everything that process timed (the machine it met);
// `code` scales the kernel alone (the build).
sweep_file process_file(double machine, double code, std::uint64_t seed,
                        double steal = 0.0) {
  std::mt19937_64 random(seed);
  std::lognormal_distribution<double> noise(0.0, 0.03);
  sweep_file f;
  f.schema_version = 2;
  f.context = {{"cpu", "Test CPU"}, {"arch", "native"}};
  f.steal_known = true;
  f.steal_share = steal;
  f.steal_cpus = {0, 1, 2, 3};
  for (const std::uint32_t t : {1u, 4u}) {
    for (const std::uint64_t n : {kSmall, kLarge}) {
      sweep_file_count c;
      c.threads = t;
      c.elements = n;
      const double base = static_cast<double>(n) * 1e-10 / t;
      for (int r = 0; r < 9; ++r) {
        c.reference.push_back(base * machine * noise(random));
        c.static_reference.push_back(base * 1.1 * machine * noise(random));
        c.baseline.push_back(base * t * 2.0 * machine * noise(random));
      }
      sweep_file_point p;
      p.kernel = "sum_par";
      p.threads = t;
      p.elements = n;
      p.count = f.counts.size();
      p.in_memory = n == kLarge;
      for (int r = 0; r < 9; ++r) {
        p.seconds.push_back(base * 1.3 * machine * code * noise(random));
      }
      f.points.push_back(p);
      f.counts.push_back(std::move(c));
    }
  }
  return f;
}

struct session_case {
  const char* name;
  std::size_t pairs;
  double code;  // NEW's kernel time over OLD's
  // The machine each process met, by pair and side: a factor on all it
  // timed.
  std::function<double(std::size_t pair, bool new_side)> machine;
  verdict expected;
};

void PrintTo(const session_case& c, std::ostream* os) { *os << c.name; }

class AbVerdicts : public testing::TestWithParam<session_case> {};

TEST_P(AbVerdicts, JudgeEveryPointOnTheProcessPairs) {
  const session_case& c = GetParam();
  std::vector<sweep_file> old_runs, new_runs;
  for (std::size_t p = 0; p < c.pairs; ++p) {
    old_runs.push_back(process_file(c.machine(p, false), 1.0, 100 + p));
    new_runs.push_back(process_file(c.machine(p, true), c.code, 200 + p));
  }
  const sweep_comparison result = ab_compare(old_runs, new_runs, kernel_catalogue());
  ASSERT_EQ(result.points.size(), 4u);
  for (const compared_point& p : result.points) {
    SCOPED_TRACE(p.kernel + " " + std::to_string(p.threads) + " " +
                 std::to_string(p.elements));
    EXPECT_EQ(p.outcome, c.expected) << verdict_name(p.outcome);
    EXPECT_FALSE(p.judged_on_share);
    EXPECT_EQ(p.time.n_before, c.pairs);
  }
}

const auto kSteady = [](std::size_t, bool) { return 1.0; };
// Each pair met its own machine, up to 1.8x apart, and both of its
// processes met it alike: what alternation buys.
const auto kPairDrift = [](std::size_t p, bool) {
  return 1.0 + 0.8 * static_cast<double>(p % 3) / 2.0;
};

INSTANTIATE_TEST_SUITE_P(
    Sessions, AbVerdicts,
    testing::Values(
        session_case{"SameBuildSteadyMachine", 6, 1.0, kSteady, verdict::no_change},
        session_case{"SameBuildMachineMovesBetweenPairs", 6, 1.0, kPairDrift,
                     verdict::no_change},
        session_case{"TwentyPercentSlowerThroughTheDrift", 6, 1.2, kPairDrift,
                     verdict::slower},
        session_case{"FifteenPercentFaster", 6, 1.0 / 1.15, kSteady,
                     verdict::faster},
        // Five pairs give no 95 % interval: no verdict, however large.
        session_case{"TooFewPairs", 5, 2.0, kSteady, verdict::no_change},
        // One pair whose NEW process met a machine 3x slower: with six
        // pairs the interval reaches it, and no verdict is given on it.
        session_case{"OneDisturbedProcess", 6, 1.0,
                     [](std::size_t p, bool new_side) {
                       return p == 2 && new_side ? 3.0 : 1.0;
                     },
                     verdict::no_change},
        // Five percent is within the threshold whatever the pairs say.
        session_case{"WithinTheThreshold", 6, 1.05, kSteady,
                     verdict::no_change}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- Lock-step: the pairs are rounds -----------------------------------
// Catches a lock-step figure that pairs across rounds (round r of OLD with
// another round of NEW), that lets the machine's drift between rounds
// into the ratio, or that counts rounds only one side has as pairs.

// `rounds` rounds of one process whose round r met a machine
// drift(r) times as slow, its kernel `code` times OLD's.
sweep_file lockstep_file(double code, std::size_t rounds, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::lognormal_distribution<double> noise(0.0, 0.01);
  sweep_file f = process_file(1.0, 1.0, seed);
  for (std::size_t k = 0; k < f.points.size(); ++k) {
    sweep_file_point& p = f.points[k];
    sweep_file_count& c = f.counts[p.count];
    const double base = static_cast<double>(p.elements) * 1e-10 / p.threads;
    c.reference.clear();
    c.static_reference.clear();
    c.baseline.clear();
    p.seconds.clear();
    for (std::size_t r = 0; r < rounds; ++r) {
      // Rounds 4x apart: whatever pairs across rounds reads far from 1.
      const double drift = r % 2 == 0 ? 1.0 : 4.0;
      c.reference.push_back(base * drift * noise(random));
      c.static_reference.push_back(base * 1.1 * drift * noise(random));
      c.baseline.push_back(base * p.threads * 2.0 * drift * noise(random));
      p.seconds.push_back(base * 1.3 * drift * code * noise(random));
    }
  }
  return f;
}

struct lockstep_case {
  const char* name;
  double code;
  std::size_t old_rounds, new_rounds;
  verdict expected;
  // As the outputs give it: an interval across the threshold is
  // "undecided", never "no change", which would say the change is within.
  const char* word;
};

void PrintTo(const lockstep_case& c, std::ostream* os) { *os << c.name; }

class LockstepVerdicts : public testing::TestWithParam<lockstep_case> {};

TEST_P(LockstepVerdicts, JudgeEveryPointOnTheRoundPairs) {
  const lockstep_case& c = GetParam();
  const sweep_comparison result =
      lockstep_compare(lockstep_file(1.0, c.old_rounds, 1),
                       lockstep_file(c.code, c.new_rounds, 2), kernel_catalogue());
  ASSERT_EQ(result.points.size(), 4u);
  EXPECT_NE(result.method.find("per sample pair"), std::string::npos);
  for (const compared_point& p : result.points) {
    SCOPED_TRACE(p.kernel + " " + std::to_string(p.threads));
    EXPECT_EQ(p.outcome, c.expected) << verdict_name(p.outcome);
    EXPECT_EQ(verdict_word(p), c.word) << p.time.low << " " << p.time.high;
    EXPECT_EQ(p.time.n_before, std::min(c.old_rounds, c.new_rounds));
    EXPECT_NEAR(p.time.estimate, c.code, 0.05 * c.code);
    EXPECT_NEAR(p.share.estimate, 1.0 / c.code, 0.05 / c.code);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, LockstepVerdicts,
    testing::Values(
        lockstep_case{"SameBuildThroughTheDrift", 1.0, 12, 12, verdict::no_change,
                      "no change"},
        lockstep_case{"TwentyPercentSlower", 1.2, 12, 12, verdict::slower,
                      "slower"},
        lockstep_case{"FifteenPercentFaster", 1.0 / 1.15, 12, 12,
                      verdict::faster, "faster"},
        // On the threshold, the interval holds 1.09 and 1.11 alike.
        lockstep_case{"TenPercentOnTheThreshold", 1.10, 12, 12,
                      verdict::no_change, "undecided"},
        lockstep_case{"TenPercentFasterOnTheThreshold", 1.0 / 1.10, 12, 12,
                      verdict::no_change, "undecided"},
        // A session stopped early: NEW's last rounds have no partner.
        lockstep_case{"NewStoppedAfterSevenRounds", 1.2, 12, 7, verdict::slower,
                      "slower"},
        // Five pairs give no 95 % interval: no verdict, however large, and
        // not "no change" either.
        lockstep_case{"FivePairsGiveNone", 2.0, 5, 12, verdict::no_change,
                      "undecided"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A process keeps its own pages and placement for its whole run: one
// pair of processes 2.3 times apart in every round gave a same-build
// session verdicts at any threshold. Pooled with a pair that reads 1, such
// a point must get no verdict: by the pooled interval where the pairs
// weigh alike, and by the second pair's own median where it has fewer
// rounds (a session cut short) and the pooled interval alone would follow
// the first. A change both pairs see keeps its verdict; one pair alone is
// judged as before.
TEST(LockstepProcessPairs, AVerdictNeedsEveryPairBeyondTheThreshold) {
  const struct {
    const char* name;
    double first, second;  // NEW's time over OLD's in each pair
    std::size_t second_rounds;
    verdict expected;
    bool disagree;
  } cases[] = {
      {"one_pair_apart", 0.43, 1.0, 12, verdict::no_change, false},
      {"one_pair_apart_and_longer", 1.3, 1.0, 6, verdict::no_change, true},
      {"both_pairs_slower", 1.2, 1.25, 12, verdict::slower, false},
      {"the_same", 1.0, 1.0, 12, verdict::no_change, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<sweep_file> olds = {
        lockstep_file(1.0, 24, 1), lockstep_file(1.0, c.second_rounds, 3)};
    const std::vector<sweep_file> news = {
        lockstep_file(c.first, 24, 2),
        lockstep_file(c.second, c.second_rounds, 4)};
    const sweep_comparison pooled =
        lockstep_compare(olds, news, kernel_catalogue());
    ASSERT_EQ(pooled.points.size(), 4u);
    for (const compared_point& p : pooled.points) {
      EXPECT_EQ(p.outcome, c.expected) << verdict_name(p.outcome);
      EXPECT_EQ(p.process_pairs_disagree, c.disagree);
      EXPECT_EQ(p.time.n_before, 24 + c.second_rounds);
    }
    // The table says why, not "no change", which is a verdict.
    std::ostringstream table;
    write_compare_table(table, pooled, 200);
    EXPECT_EQ(table.str().find("undecided (the process pairs disagree") !=
                  std::string::npos,
              c.disagree)
        << table.str();
    const sweep_comparison alone =
        lockstep_compare(olds[0], news[0], kernel_catalogue());
    for (const compared_point& p : alone.points) {
      EXPECT_FALSE(p.process_pairs_disagree);
      EXPECT_EQ(p.outcome, c.first > 1.1 ? verdict::slower
                           : c.first < 1 / 1.1 ? verdict::faster
                                               : verdict::no_change);
    }
  }
}

TEST(LockstepRounds, RoundRIsTheRthElementOfEverySeries) {
  const sweep_file f = lockstep_file(1.0, 3, 7);
  const sweep_file one = round_of(f, 1);
  ASSERT_EQ(one.points.size(), f.points.size());
  EXPECT_EQ(one.points[0].seconds, std::vector<double>{f.points[0].seconds[1]});
  EXPECT_EQ(one.counts[0].reference,
            std::vector<double>{f.counts[0].reference[1]});
  EXPECT_TRUE(round_of(f, 3).points.empty()) << "a round no point has";
}

TEST(AbCompare, AProcessPairIsOldRunIAgainstNewRunI) {
  // Pair 0 met a machine twice as slow, pair 1 a normal one; NEW is the
  // same code. Ratios across pairs (new 1 / old 0) would read 0.5.
  std::vector<sweep_file> old_runs, new_runs;
  for (std::size_t p = 0; p < 6; ++p) {
    const double m = p % 2 == 0 ? 2.0 : 1.0;
    old_runs.push_back(process_file(m, 1.0, 10 + p));
    new_runs.push_back(process_file(m, 1.0, 20 + p));
  }
  const sweep_comparison c = ab_compare(old_runs, new_runs, kernel_catalogue());
  for (const compared_point& p : c.points) {
    EXPECT_NEAR(p.time.estimate, 1.0, 0.08) << p.kernel << " " << p.threads;
  }
}

TEST(AbCompare, NamesTheHostsStealWhereItTellsTheSidesApart) {
  std::vector<sweep_file> old_runs, new_runs;
  for (std::size_t p = 0; p < 6; ++p) {
    old_runs.push_back(process_file(1.0, 1.0, p, 0.061));
    new_runs.push_back(process_file(1.0, 1.0, 50 + p, 0.003));
  }
  const sweep_comparison c = ab_compare(old_runs, new_runs, kernel_catalogue());
  ASSERT_EQ(c.steal_changes.size(), 1u);
  EXPECT_EQ(c.steal_changes[0],
            "the host took 6.1 % of CPUs 0-3 in OLD, 0.3 % in NEW (the median "
            "run of each)");
  // Below 1 % on both sides it says nothing.
  for (sweep_file& f : old_runs) f.steal_share = 0.008;
  EXPECT_TRUE(ab_compare(old_runs, new_runs, kernel_catalogue()).steal_changes.empty());
}

TEST(AbCompare, KeepsPointsOfOneSideOnlyAsUnmatched) {
  std::vector<sweep_file> old_runs{process_file(1, 1, 1), process_file(1, 1, 2)};
  std::vector<sweep_file> new_runs{process_file(1, 1, 3), process_file(1, 1, 4)};
  for (sweep_file& f : new_runs) {
    f.points.back().kernel = "sum_loc_cpp";
  }
  const sweep_comparison c = ab_compare(old_runs, new_runs, kernel_catalogue());
  EXPECT_EQ(c.points.size(), 3u);
  ASSERT_EQ(c.only_before.size(), 1u);
  ASSERT_EQ(c.only_after.size(), 1u);
  EXPECT_EQ(c.only_after[0].kernel, "sum_loc_cpp");
}

// --- What a program says it is -----------------------------------------

struct version_case {
  const char* name;
  const char* text;
  bool is_sweep;
  int schema;
  std::vector<std::string> kernels;
};

void PrintTo(const version_case& c, std::ostream* os) { *os << c.name; }

class VersionText : public testing::TestWithParam<version_case> {};

TEST_P(VersionText, TellsAParsumSweepAndWhatItWrites) {
  const version_case& c = GetParam();
  const std::optional<program_identity> id = parse_version_text(c.text);
  ASSERT_EQ(id.has_value(), c.is_sweep);
  if (!id) return;
  EXPECT_EQ(id->schema, c.schema);
  EXPECT_EQ(id->kernels, c.kernels);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VersionText,
    testing::Values(
        version_case{"Current",
                     "parsum-sweep 1.0.0\njson schema 2\nkernels: sum,sum_par\n",
                     true, 2, {"sum", "sum_par"}},
        // An older build names no schema: it is a sweep, and refused later.
        version_case{"OlderBuild", "parsum-sweep 0.9.0\n", true, -1, {}},
        version_case{"OtherProgram", "GNU coreutils 9.1\n", false, -1, {}},
        version_case{"TheFixedBenchmark", "parsum 1.0.0\n", false, -1, {}},
        version_case{"NameWithoutVersion", "parsum-sweep \n", false, -1, {}},
        version_case{"Empty", "", false, -1, {}},
        version_case{"GarbledSchema", "parsum-sweep 1\njson schema two\n", true,
                     -1, {}},
        version_case{"NoTrailingNewline",
                     "parsum-sweep 1\njson schema 3\nkernels: a,,b", true, 3,
                     {"a", "b"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CommonKernels, KeepsOldsOrderAndDropsEitherSidesOwn) {
  program_identity a, b;
  a.kernels = {"sum", "sum_par", "tbb_reduce", "omp_simd"};
  b.kernels = {"omp_simd", "sum", "sum_new"};
  EXPECT_EQ(common_kernels(a, b), (std::vector<std::string>{"sum", "omp_simd"}));
  b.kernels = {"other"};
  EXPECT_TRUE(common_kernels(a, b).empty());
}

// --- Progress and the directory ----------------------------------------

TEST(DurationText, NeverSaysAboutZero) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "under 1 s"},   {0.004, "under 1 s"},   {0.49, "under 1 s"},
      {0.6, "about 1 s"},   {45.2, "about 45 s"},   {89.4, "about 89 s"},
      {150.0, "about 2 min"}, {3600.0, "about 60 min"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(duration_text(seconds), text) << seconds;
  }
}

TEST(MakeNewDirectory, NeverReusesADirectoryEvenAnEmptyOne) {
  const std::string stem = testing::TempDir() + "ab_test_new_directory";
  for (const char* suffix : {"", "-2", "-3"}) {
    std::filesystem::remove_all(stem + suffix);
  }
  // Another session's directory, already holding a run.
  std::filesystem::create_directory(stem);
  std::ofstream(stem + "/run-01-old.json") << "{}";
  std::string made, error;
  EXPECT_TRUE(make_new_directory(stem, made, error)) << error;
  EXPECT_EQ(made, stem + "-2");
  // A session that made its directory and has not yet written a run.
  EXPECT_TRUE(make_new_directory(stem, made, error)) << error;
  EXPECT_EQ(made, stem + "-3");
  EXPECT_TRUE(std::filesystem::is_empty(stem + "-3"));
  EXPECT_TRUE(std::filesystem::exists(stem + "/run-01-old.json"));
  // A directory that cannot be made is one line, not a loop of tries.
  const std::string under_a_file = stem + "/run-01-old.json/sub";
  EXPECT_FALSE(make_new_directory(under_a_file, made, error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  for (const char* suffix : {"", "-2", "-3"}) {
    std::filesystem::remove_all(stem + suffix);
  }
}

// --- The command line --------------------------------------------------

struct ab_args_case {
  const char* name;
  std::vector<std::string> args;  // after "ab"
  parsed_ab_args::action what;
  std::size_t runs;
  std::vector<std::string> sweep_args;
  std::string error_part;
};

void PrintTo(const ab_args_case& c, std::ostream* os) { *os << c.name; }

class AbArgs : public testing::TestWithParam<ab_args_case> {};

TEST_P(AbArgs, TakesItsOwnOptionsAndPassesTheRest) {
  const ab_args_case& c = GetParam();
  std::vector<std::string> words{"ab"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const parsed_ab_args parsed =
      parse_ab_args(static_cast<int>(words.size()), argv.data());
  ASSERT_EQ(parsed.what, c.what) << parsed.error;
  if (c.what == parsed_ab_args::action::usage_error) {
    EXPECT_NE(parsed.error.find(c.error_part), std::string::npos) << parsed.error;
    return;
  }
  if (c.what != parsed_ab_args::action::run) return;
  EXPECT_EQ(parsed.options.runs, c.runs);
  EXPECT_EQ(parsed.options.sweep_args, c.sweep_args);
}

using act = parsed_ab_args::action;
INSTANTIATE_TEST_SUITE_P(
    Lines, AbArgs,
    testing::Values(
        ab_args_case{"ProgramsAndDefaults", {"a", "b"}, act::run, 6, {}, ""},
        ab_args_case{"SweepOptionsPassThrough",
                     {"a", "b", "--threads", "1,4", "-n", "2^20", "--runs=3"},
                     act::run, 3, {"--threads", "1,4", "-n", "2^20"}, ""},
        // ab's options and the sweep's are one table: a prefix is the
        // option it alone begins, ab's or the sweep's, handed on as typed.
        ab_args_case{"AbbreviationOfAbsOwn", {"a", "b", "--ru", "2"},
                     act::run, 2, {}, ""},
        ab_args_case{"AbbreviationOfTheSweeps",
                     {"a", "b", "--repe", "3", "--max=3", "-t4"},
                     act::run, 6, {"--repe", "3", "--max=3", "-t4"}, ""},
        ab_args_case{"AbbreviationOfBoth", {"a", "b", "--thr", "4"},
                     act::usage_error, 0, {},
                     "'--thr' is ambiguous: --threshold, --threads"},
        // An option neither knows is the sweep's refusal, with its nearest.
        ab_args_case{"UnknownAfterPrograms", {"a", "b", "--treads", "4"},
                     act::usage_error, 0, {},
                     "this build's parsum-sweep refuses the sweep options: "
                     "unknown option '--treads'; did you mean '--threads'?"},
        ab_args_case{"AbOptionsAmongSweepOptions",
                     {"a", "b", "-t", "4", "--threshold", "5",
                      "--fail-on-regression", "--runs", "8", "-k", "sum"},
                     act::run, 8, {"-t", "4", "-k", "sum"}, ""},
        // Left for this build's sweep parser to refuse in its own words.
        ab_args_case{"ThirdOperandIsTheSweeps", {"a", "b", "-t", "1", "extra"},
                     act::run, 6, {"-t", "1", "extra"}, ""},
        ab_args_case{"Help", {"--help"}, act::help, 0, {}, ""},
        ab_args_case{"OneProgram", {"a"}, act::usage_error, 0, {}, "two"},
        ab_args_case{"OptionBeforePrograms", {"-t", "4", "a", "b"},
                     act::usage_error, 0, {}, "come first"},
        ab_args_case{"ZeroRuns", {"a", "b", "--runs", "0"}, act::usage_error, 0,
                     {}, "--runs"},
        ab_args_case{"RunsWithoutValue", {"a", "b", "--runs"}, act::usage_error,
                     0, {}, "needs a value"},
        ab_args_case{"Csv", {"a", "b", "--csv", "d"}, act::usage_error, 0, {},
                     "--csv"},
        ab_args_case{"BadFormat", {"a", "b", "--format", "xml"},
                     act::usage_error, 0, {}, "--format"},
        ab_args_case{"NegativeThreshold", {"a", "b", "--threshold", "-1"},
                     act::usage_error, 0, {}, "--threshold"},
        ab_args_case{"AnalyseWithPrograms", {"a", "b", "--analyse", "d"},
                     act::usage_error, 0, {}, "--analyse"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace parsum

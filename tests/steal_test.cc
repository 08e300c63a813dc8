// Catches a wrong account of what the host took from a guest's CPUs: the
// steal column read from the wrong place, the "cpu" total line counted as
// a CPU, a CPU outside the cell counted, a counter that restarted (a CPU
// taken offline and back) turned into a huge unsigned difference, and an
// unreadable /proc/stat passed off as "no steal".

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "parsum/machine/steal.h"

namespace parsum {
namespace {

// user nice system idle iowait irq softirq steal guest guest_nice
constexpr const char* kBefore =
    "cpu  400 0 40 4000 0 0 0 100 0 0\n"
    "cpu0 100 0 10 1000 0 0 0 10 50 0\n"
    "cpu1 100 0 10 1000 0 0 0 20 0 0\n"
    "cpu2 100 0 10 1000 0 0 0 30 0 0\n"
    "cpu3 100 0 10 1000 0 0 0 40 0 0\n"
    "intr 12345 0 0\n"
    "ctxt 999\n";
// 100 ticks later on every CPU (1 s at 100 Hz); cpu1 lost 10, cpu3 50.
constexpr const char* kAfter =
    "cpu  700 0 40 4300 0 0 0 160 0 0\n"
    "cpu0 190 0 10 1010 0 0 0 10 90 0\n"
    "cpu1 140 0 10 1050 0 0 0 30 0 0\n"
    "cpu2 150 0 10 1050 0 0 0 30 0 0\n"
    "cpu3 150 0 10 1000 0 0 0 90 0 0\n";

TEST(ProcStat, ReadsTheStealColumnOfEachCpuLineAndSkipsTheTotal) {
  const cpu_snapshot s = parse_proc_stat(kBefore);
  ASSERT_TRUE(s.readable);
  ASSERT_EQ(s.cpus.size(), 4u);
  EXPECT_EQ(s.cpus[0].cpu, 0);
  EXPECT_EQ(s.cpus[3].steal, 40u);
  // guest (50 on cpu0) is inside user already: not counted twice.
  EXPECT_EQ(s.cpus[0].total, 100u + 10 + 1000 + 10);
}

struct stat_text_case {
  const char* name;
  const char* text;
  std::size_t cpus;
  std::uint64_t steal_of_first;
};

void PrintTo(const stat_text_case& c, std::ostream* os) { *os << c.name; }

class ProcStatText : public testing::TestWithParam<stat_text_case> {};

TEST_P(ProcStatText, KeepsWellFormedCpuLinesOnly) {
  const stat_text_case& c = GetParam();
  const cpu_snapshot s = parse_proc_stat(c.text);
  EXPECT_EQ(s.cpus.size(), c.cpus);
  EXPECT_EQ(s.readable, c.cpus > 0);
  if (!s.cpus.empty()) {
    EXPECT_EQ(s.cpus[0].steal, c.steal_of_first);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ProcStatText,
    testing::Values(
        stat_text_case{"Empty", "", 0, 0},
        stat_text_case{"OnlyTheTotal", "cpu  1 2 3 4 5 6 7 8 9 10\n", 0, 0},
        // A kernel without the steal column: the CPU is kept, with none.
        stat_text_case{"FourColumns", "cpu7 10 0 5 100\n", 1, 0},
        stat_text_case{"NoTrailingNewline", "cpu2 1 1 1 1 1 1 1 9", 1, 9},
        stat_text_case{"GarbledNumber", "cpu0 1 x 1 1 1 1 1 9\n", 0, 0},
        stat_text_case{"NotACpu", "cpufreq 1 1 1 1 1 1 1 9\n", 0, 0},
        stat_text_case{"OutOfOrder",
                       "cpu3 1 1 1 1 1 1 1 3\ncpu1 1 1 1 1 1 1 1 1\n", 2, 1},
        stat_text_case{"TabsAndBlanks", "cpu0\t1  1 1 1 1 1 1 4\n", 1, 4}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct between_case {
  const char* name;
  std::vector<int> cpus;
  double steal_seconds;
  double cpu_seconds;
};

void PrintTo(const between_case& c, std::ostream* os) { *os << c.name; }

class StealBetween : public testing::TestWithParam<between_case> {};

TEST_P(StealBetween, SumsTheCellsCpusOnly) {
  const between_case& c = GetParam();
  const steal_time t = steal_between(parse_proc_stat(kBefore),
                                     parse_proc_stat(kAfter), c.cpus, 100.0);
  ASSERT_TRUE(t.known);
  EXPECT_DOUBLE_EQ(t.steal_seconds, c.steal_seconds);
  EXPECT_DOUBLE_EQ(t.cpu_seconds, c.cpu_seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, StealBetween,
    testing::Values(between_case{"OneCpuNoSteal", {0}, 0.0, 1.0},
                    between_case{"OneCpuWithSteal", {3}, 0.5, 1.0},
                    between_case{"TwoCpus", {1, 3}, 0.6, 2.0},
                    // Empty: every CPU, as for an unpinned count.
                    between_case{"EveryCpu", {}, 0.6, 4.0},
                    // A CPU the snapshots do not hold adds nothing.
                    between_case{"AbsentCpu", {3, 9}, 0.5, 1.0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(StealBetween, ShareIsStealOverTheCpusTime) {
  const steal_time t = steal_between(parse_proc_stat(kBefore),
                                     parse_proc_stat(kAfter), {1, 3}, 100.0);
  EXPECT_DOUBLE_EQ(t.share(), 0.3);
}

TEST(StealBetween, ACounterThatRestartedAddsNothing) {
  // cpu1 went offline and back: its counters start again from zero.
  const cpu_snapshot before = parse_proc_stat("cpu1 500 0 0 500 0 0 0 90\n"
                                              "cpu2 100 0 0 100 0 0 0 0\n");
  const cpu_snapshot after = parse_proc_stat("cpu1 5 0 0 5 0 0 0 1\n"
                                             "cpu2 150 0 0 140 0 0 0 10\n");
  const steal_time t = steal_between(before, after, {}, 100.0);
  EXPECT_DOUBLE_EQ(t.steal_seconds, 0.1);
  EXPECT_DOUBLE_EQ(t.cpu_seconds, 1.0);
}

TEST(StealBetween, AnUnreadableSnapshotIsNotKnownRatherThanZero) {
  const steal_time t =
      steal_between(cpu_snapshot{}, parse_proc_stat(kAfter), {}, 100.0);
  EXPECT_FALSE(t.known);
  EXPECT_EQ(t.share(), 0.0);
}

TEST(StealBetween, ThisMachinesSnapshotsAreReadableAndOrdered) {
  // Linux always has /proc/stat; a guest counts steal, bare metal shows 0.
  const cpu_snapshot a = read_cpu_snapshot();
  const cpu_snapshot b = read_cpu_snapshot();
  ASSERT_TRUE(a.readable);
  const steal_time t = steal_between(a, b, {});
  EXPECT_TRUE(t.known);
  EXPECT_GE(t.steal_seconds, 0.0);
  EXPECT_LE(t.steal_seconds, t.cpu_seconds);
}

TEST(StealText, NamesTheShareAndTheCpus) {
  EXPECT_EQ(steal_text(0.061, {0, 1, 2, 3}), "6.1 % of CPUs 0-3");
  EXPECT_EQ(steal_text(0.003, {5}), "0.3 % of CPU 5");
  EXPECT_EQ(steal_text(0.0, {}), "0.0 % of every CPU");
}

}  // namespace
}  // namespace parsum

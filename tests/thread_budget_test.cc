// Catches a partition that overlaps, leaves a gap or goes out of order (a
// kernel would then double-count or skip elements), and a budget setter that
// takes a value it must refuse or forgets to move the OpenMP team along.

#include "parsum/work/thread_budget.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace parsum {
namespace {

// Ten elements over four workers give a quotient of 2 and a remainder of 2, so workers 0 and 1
// take three elements and the others two. With two elements, workers 2 and 3 get the empty block
// {2, 2}, which still starts where the previous one ended.
TEST(GetRange, MatchesTheDocumentedExamples) {
  const std::vector<block> ten_by_four = {{0, 3}, {3, 6}, {6, 8}, {8, 10}};
  const std::vector<block> two_by_four = {{0, 1}, {1, 2}, {2, 2}, {2, 2}};
  for (std::uint32_t w = 0; w < 4; ++w) {
    EXPECT_EQ(get_range(10, w, 4), ten_by_four[w]) << "worker " << w;
    EXPECT_EQ(get_range(2, w, 4), two_by_four[w]) << "worker " << w;
    EXPECT_EQ(get_range(0, w, 4), block(0, 0)) << "worker " << w;
  }
}

struct partition_case {
  std::uint64_t count;
  std::uint32_t workers;
};

void PrintTo(const partition_case& c, std::ostream* os) {
  *os << c.count << " elements, " << c.workers << " workers";
}

class GetRangePartition : public testing::TestWithParam<partition_case> {};

TEST_P(GetRangePartition, BlocksAreContiguousInOrderAndBalanced) {
  const auto [count, workers] = GetParam();
  const std::uint64_t q = count / workers;
  // Holds the end of the previous block. Starting at 0, matching each begin and ending at count,
  // it proves that the blocks cover every element exactly once.
  std::uint64_t next = 0;
  for (std::uint32_t w = 0; w < workers; ++w) {
    const auto [begin, end] = get_range(count, w, workers);
    ASSERT_EQ(begin, next) << "worker " << w << " leaves a gap or overlaps";
    ASSERT_LE(begin, end);
    const std::uint64_t length = end - begin;
    ASSERT_TRUE(length == q || length == q + 1) << "worker " << w;
    // The longer blocks come first.
    ASSERT_EQ(length == q + 1, w < count % workers) << "worker " << w;
    next = end;
  }
  EXPECT_EQ(next, count);
}

// Counts below the worker count make the quotient 0, so some blocks are empty. Counts from 2^33 up
// show a bound cut to 32 bits, and with 2^64 - 1 a product of count and worker index would wrap.
INSTANTIATE_TEST_SUITE_P(
    Table, GetRangePartition,
    testing::Values(partition_case{0, 1}, partition_case{0, 7},
                    partition_case{1, 1}, partition_case{1, 16},
                    partition_case{15, 16}, partition_case{16, 16},
                    partition_case{17, 16}, partition_case{1000003, 15},
                    partition_case{std::uint64_t{1} << 33, 3},
                    partition_case{(std::uint64_t{1} << 40) + 5, 64},
                    partition_case{~std::uint64_t{0}, 1000}),
    [](const testing::TestParamInfo<partition_case>& p) {
      return std::to_string(p.param.count) + "_elements_" +
             std::to_string(p.param.workers) + "_workers";
    });

class SetNumThreads : public testing::Test {
 protected:
  // The budget outlives a test, so it goes back to the bound that the first test below expects.
  void TearDown() override { set_num_threads(get_max_threads()); }

  // Asked inside a parallel region, since omp_get_num_threads() returns 1 outside one; single lets
  // one thread write size.
  static int team_size() {
    int size = 0;
#pragma omp parallel
    {
#pragma omp single
      size = omp_get_num_threads();
    }
    return size;
  }
};

TEST_F(SetNumThreads, StartsAtTheHardwareConcurrency) {
  EXPECT_GE(get_max_threads(), 1u);
  EXPECT_EQ(get_num_threads(), get_max_threads());
}

TEST_F(SetNumThreads, IgnoresZeroAndValuesAboveTheBound) {
  // Starting from 1 makes a wrongly accepted value visible, as none of the refused ones equals 1.
  set_num_threads(1);
  for (const std::uint32_t rejected : {0u, get_max_threads() + 1, ~0u}) {
    set_num_threads(rejected);
    EXPECT_EQ(get_num_threads(), 1u) << "set_num_threads(" << rejected << ")";
    // The team size is checked apart from the budget, so a refused value that still reached OpenMP
    // shows.
    EXPECT_EQ(omp_get_max_threads(), 1)
        << "set_num_threads(" << rejected << ")";
  }
}

TEST_F(SetNumThreads, TakesOneAndTheBoundAndTheOpenMPTeamFollows) {
  for (const std::uint32_t n : {1u, get_max_threads()}) {
    set_num_threads(n);
    EXPECT_EQ(get_num_threads(), n);
    EXPECT_EQ(team_size(), static_cast<int>(n));
  }
}

}  // namespace
}  // namespace parsum

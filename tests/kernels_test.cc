// Catches a kernel that loses, repeats or overruns elements: an off-by-one
// at a block or stride boundary, a worker with an empty block that writes
// garbage, a partial combined twice, a slot table too small for the team,
// a 64-bit accumulator truncated in the wrong place. Every kernel runs over
// a table of sizes around the thread count, on data whose partial sums wrap,
// against a sum computed independently in 64 bits.

#include "parsum/kernels/kernels.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "parsum/kernels/read_reference.h"
#include "parsum/work/data_set.h"
#include "parsum/work/thread_budget.h"

namespace parsum {
namespace {

// Values drawn so that partial sums wrap: a quarter of them are 0xFFFFFFFF.
std::vector<std::uint32_t> wrapping_data(std::uint64_t count) {
  std::mt19937 rng(static_cast<std::uint32_t>(count) * 2654435761u + 1);
  std::vector<std::uint32_t> data(count);
  for (std::uint32_t& x : data) {
    x = rng() % 4 == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rng());
  }
  return data;
}

std::uint32_t reference_sum(const std::vector<std::uint32_t>& data) {
  const std::uint64_t wide =
      std::accumulate(data.begin(), data.end(), std::uint64_t{0});
  return static_cast<std::uint32_t>(wide);
}

std::vector<std::uint32_t> budgets() {
  std::set<std::uint32_t> set = {1, 2, 3, get_max_threads()};
  std::vector<std::uint32_t> usable;
  for (std::uint32_t b : set) {
    if (b <= get_max_threads()) usable.push_back(b);
  }
  return usable;
}

// Sizes relative to the budget T, so that the edge of "more workers than
// elements" is hit whatever the machine's core count.
enum class size_kind { zero, one, below_t, at_t, above_t, large_odd };

std::uint64_t element_count(size_kind kind, std::uint32_t t) {
  switch (kind) {
    case size_kind::zero:
      return 0;
    case size_kind::one:
      return 1;
    case size_kind::below_t:
      return t - 1;
    case size_kind::at_t:
      return t;
    case size_kind::above_t:
      return t + 1;
    case size_kind::large_odd:
      return 100003;
  }
  return 0;
}

using kernel_case = std::tuple<std::size_t, std::uint32_t, size_kind>;

std::string kernel_case_name(const testing::TestParamInfo<kernel_case>& p) {
  static const char* const kinds[] = {"zero", "one",     "below_t",
                                      "at_t", "above_t", "large_odd"};
  return std::string(all_kernels()[std::get<0>(p.param)].name) + "_T" +
         std::to_string(std::get<1>(p.param)) + "_" +
         kinds[static_cast<int>(std::get<2>(p.param))];
}

class EveryKernel : public testing::TestWithParam<kernel_case> {
 protected:
  void TearDown() override { set_num_threads(get_max_threads()); }
};

TEST_P(EveryKernel, MatchesTheIndependentSum) {
  const auto [index, budget, kind] = GetParam();
  const named_kernel& kernel = all_kernels()[index];
  set_num_threads(budget);
  const std::uint64_t count = element_count(kind, budget);
  const std::vector<std::uint32_t> data = wrapping_data(count);
  // Several calls: per-call state (slot tables, barriers) must start clean.
  for (int call = 0; call < 3; ++call) {
    ASSERT_EQ(kernel.fn(data.data(), count), reference_sum(data))
        << kernel.name << ", budget " << budget << ", " << count
        << " elements, call " << call;
  }
}

INSTANTIATE_TEST_SUITE_P(
    KernelsBySizeAndBudget, EveryKernel,
    testing::Combine(testing::Range<std::size_t>(0, 7),
                     testing::ValuesIn(budgets()),
                     testing::Values(size_kind::zero, size_kind::one,
                                     size_kind::below_t, size_kind::at_t,
                                     size_kind::above_t, size_kind::large_odd)),
    kernel_case_name);

TEST(KernelTable, ListsTheSevenKernelsInRunOrder) {
  std::vector<std::string> names;
  for (const named_kernel& k : all_kernels()) names.emplace_back(k.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "sum", "sum_par", "sum_par_rr", "sum_par_rr_no_cache",
                       "sum_loc_cpp", "sum_cpp_bar", "sum_cpp_mtx"}));
}

// A team larger than the processor count (OMP_NUM_THREADS above it) once
// wrote past a slot table sized by the processors: a wrong sum, or heap
// corruption that AddressSanitizer reports.
TEST(RoundRobinKernels, TeamLargerThanTheProcessorCount) {
  const int saved = omp_get_max_threads();
  const std::vector<std::uint32_t> data = wrapping_data(4099);
  for (const int team : {omp_get_num_procs() + 1, 64}) {
    omp_set_num_threads(team);
    EXPECT_EQ(sum_par_rr(data.data(), data.size()), reference_sum(data))
        << "team " << team;
    EXPECT_EQ(sum_par_rr_no_cache(data.data(), data.size()),
              reference_sum(data))
        << "team " << team;
  }
  omp_set_num_threads(saved);
}

TEST(ReadReference, SumsLikeTheKernelsForAnyThreadCount) {
  for (const std::uint64_t count :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{262143},
        std::uint64_t{262144}, std::uint64_t{1000003}}) {
    const std::vector<std::uint32_t> data = wrapping_data(count);
    for (const std::uint32_t threads : {1u, 2u, 5u}) {
      EXPECT_EQ(read_reference(data.data(), count, threads),
                reference_sum(data))
          << count << " elements, " << threads << " threads";
    }
  }
}

TEST(DataSet, IsZeroedThenFilledWithIndices) {
  constexpr std::uint64_t kCount = (std::uint64_t{1} << 20) + 3;
  const data_set data = make_data_set(kCount);
  ASSERT_NE(data.get(), nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data.get()) % (2 << 20), 0u);
  EXPECT_TRUE(std::all_of(data.get(), data.get() + kCount,
                          [](std::uint32_t x) { return x == 0; }));
  fill_with_indices(data.get(), kCount);
  for (std::uint64_t i = 0; i < kCount; i += 4099) {
    ASSERT_EQ(data[i], static_cast<std::uint32_t>(i));
  }
  EXPECT_EQ(data[kCount - 1], static_cast<std::uint32_t>(kCount - 1));
  EXPECT_EQ(sum(data.get(), kCount), expected_index_sum(kCount));
}

TEST(ExpectedIndexSum, AgreesWithTheWideSum) {
  for (const std::uint64_t count : {0ull, 1ull, 2ull, 3ull, 65537ull,
                                    1ull << 28, (1ull << 32) + 7, 1ull << 63}) {
    // 64-bit products wrap too; 128 bits keep the reference exact.
    const unsigned __int128 n = count;
    const auto wide = static_cast<std::uint32_t>(n * (n - (n > 0)) / 2);
    EXPECT_EQ(expected_index_sum(count), count == 0 ? 0u : wide) << count;
  }
  EXPECT_EQ(expected_index_sum(data_size), 0xf8000000u);
}

}  // namespace
}  // namespace parsum

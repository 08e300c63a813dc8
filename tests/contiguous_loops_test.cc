// Catches an inner loop that loses or repeats elements at the edge of its
// vector width: a tail that starts one step too late or too early, an
// accumulator that is never folded in, a vector load that reads past the end
// of a block (AddressSanitizer's report) or assumes an aligned start. The
// loops are unrolled over independent accumulators, by hand or by the
// compiler, so their step is lanes x accumulators x unrolling, which the
// target decides (block_sum.h sets the bytes an iteration, 256: 64
// elements on every target):
// the sizes here bracket one, two and three of every step of every target
// (4 lanes of SSE2 up to 128 elements of an eightfold-unrolled AVX-512
// loop), and stay below one of each, per thread, so that each thread's block
// sits on such an edge, with and without whole iterations before it. Every
// kernel and both read references, at one thread, three and all, on data
// whose partial sums wrap. The loops sum one by one up to the first vector
// boundary and load aligned from there: a head summed twice, skipped, run
// past the end of a block shorter than it, or an aligned load from an
// address that is not (a fault) shows from one of the starts here, every
// element offset from a 64-byte boundary, the widest vector's.

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "parsum/kernels/production.h"
#include "parsum/kernels/read_reference.h"
#include "parsum/work/thread_budget.h"

namespace parsum {
namespace {

// A loop under test: a sweep kernel, or one of the references, which take
// their thread count as an argument instead of from the budget.
struct contiguous_loop {
  std::string name;
  kernel_fn kernel = nullptr;
  std::uint32_t (*reference)(const std::uint32_t*, std::uint64_t,
                             std::uint32_t) = nullptr;

  std::uint32_t run(const std::uint32_t* data, std::uint64_t count,
                    std::uint32_t threads) const {
    return kernel != nullptr ? kernel(data, count)
                             : reference(data, count, threads);
  }
};

const std::vector<contiguous_loop>& loops() {
  static const std::vector<contiguous_loop> table = [] {
    std::vector<contiguous_loop> t;
    for (const named_kernel& k : sweep_kernels()) {
      t.push_back({std::string(k.name), k.fn, nullptr});
    }
    t.push_back({"read_reference", nullptr, read_reference});
    t.push_back({"read_reference_static", nullptr, read_reference_static});
    return t;
  }();
  return table;
}

std::vector<std::uint32_t> thread_counts() {
  const std::set<std::uint32_t> set = {1, 3, get_max_threads()};
  std::vector<std::uint32_t> usable;
  for (const std::uint32_t t : set) {
    if (t <= get_max_threads()) usable.push_back(t);
  }
  return usable;
}

// Sizes per thread on either side of one to three of every step a target
// can give a loop, and the odd counts next to the thread count itself.
std::vector<std::uint64_t> sizes_for(std::uint32_t threads) {
  std::set<std::uint64_t> sizes = {0, 1, threads - 1u, threads + 1u};
  for (const std::uint64_t step : {4u, 8u, 16u, 32u, 64u, 128u}) {
    for (std::uint64_t steps = 1; steps <= 3; ++steps) {
      const std::uint64_t edge = steps * step;
      for (const std::uint64_t per_thread : {edge - 1, edge, edge + 1}) {
        sizes.insert(per_thread * threads);
        sizes.insert(per_thread * threads + threads - 1);  // uneven blocks
      }
    }
  }
  return {sizes.begin(), sizes.end()};
}

// Partial sums wrap: a quarter of the values are 0xFFFFFFFF.
std::vector<std::uint32_t> wrapping_data(std::size_t count) {
  std::mt19937 rng(static_cast<std::uint32_t>(count) * 40503u + 7);
  std::vector<std::uint32_t> data(count);
  for (std::uint32_t& x : data) {
    x = rng() % 4 == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rng());
  }
  return data;
}

struct loop_case {
  std::size_t loop = 0;  // index into loops()
  std::uint32_t threads = 0;
};

void PrintTo(const loop_case& c, std::ostream* os) {
  *os << loops()[c.loop].name << " with T=" << c.threads;
}

std::vector<loop_case> every_case() {
  std::vector<loop_case> cases;
  for (std::size_t l = 0; l < loops().size(); ++l) {
    for (const std::uint32_t t : thread_counts()) cases.push_back({l, t});
  }
  return cases;
}

std::string loop_case_name(const testing::TestParamInfo<loop_case>& p) {
  return loops()[p.param.loop].name + "_T" + std::to_string(p.param.threads);
}

class EveryContiguousLoop : public testing::TestWithParam<loop_case> {
 protected:
  void TearDown() override { set_num_threads(get_max_threads()); }
};

TEST_P(EveryContiguousLoop, SumsRightAroundEveryVectorStep) {
  const auto [index, threads] = GetParam();
  const contiguous_loop& loop = loops()[index];
  set_num_threads(threads);
  const std::vector<std::uint64_t> sizes = sizes_for(threads);
  // One buffer with room for the largest size from the furthest offset:
  // each case reads a window of it, so a load past the window's end reads
  // real, different data and shows as a wrong sum. Offsets count from the
  // buffer's first 64-byte boundary.
  constexpr std::size_t kBoundary = 64 / sizeof(std::uint32_t);
  const std::vector<std::uint32_t> buffer =
      wrapping_data(sizes.back() + 2 * kBoundary + 64);
  const std::size_t first_boundary =
      (kBoundary - reinterpret_cast<std::uintptr_t>(buffer.data()) % 64 /
                       sizeof(std::uint32_t)) % kBoundary;
  const std::uint32_t* data = buffer.data() + first_boundary;
  for (std::size_t offset = 0; offset < kBoundary; ++offset) {
    for (const std::uint64_t count : sizes) {
      const std::uint32_t expected = static_cast<std::uint32_t>(std::accumulate(
          data + offset, data + offset + count, std::uint64_t{0}));
      EXPECT_EQ(loop.run(data + offset, count, threads), expected)
          << loop.name << ", " << threads << " threads, " << count
          << " elements from element " << offset;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    LoopsByThreads, EveryContiguousLoop,
    testing::ValuesIn(every_case()), loop_case_name);

}  // namespace
}  // namespace parsum

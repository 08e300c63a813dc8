// Catches a design skeleton that is not its kernel's design with another
// loop: one that starts more or fewer threads than its kernel, runs a
// worker on another thread than the kernel does (the caller as worker 0, or
// not), places a worker on another CPU or not at all, or divides or
// combines so that its sum differs from the kernel's on sizes just around
// the thread count, where an off-by-one block edge shows.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/kernels/read_reference.h"
#include "parsum/work/data_set.h"
#include "parsum/work/thread_budget.h"
#include "parsum/work/worker_placement.h"

namespace parsum {
namespace {

// Where worker index w ran: its thread (the caller or another) and CPU.
struct seen_worker {
  std::uint32_t w;
  bool on_caller;
  int cpu;
  bool operator==(const seen_worker&) const = default;
};
std::mutex g_lock;
std::vector<seen_worker> g_seen;
std::thread::id g_caller;

void record(std::uint32_t w, int cpu) {
  const std::lock_guard<std::mutex> lock(g_lock);
  g_seen.push_back({w, std::this_thread::get_id() == g_caller, cpu});
}

std::vector<seen_worker> workers_of(kernel_fn fn, const std::uint32_t* data,
                                    std::uint64_t n) {
  g_seen.clear();
  g_caller = std::this_thread::get_id();
  set_worker_observer(record);
  fn(data, n);
  set_worker_observer(nullptr);
  std::vector<seen_worker> seen = g_seen;
  std::sort(seen.begin(), seen.end(),
            [](const seen_worker& a, const seen_worker& b) { return a.w < b.w; });
  return seen;
}

std::vector<int> allowed_cpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof(mask), &mask) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &mask)) cpus.push_back(c);
  }
  return cpus;
}

std::vector<const named_kernel*> kernels_with_skeletons() {
  std::vector<const named_kernel*> with;
  for (const named_kernel& k : kernel_catalogue()) {
    if (k.skeleton != nullptr) with.push_back(&k);
  }
  return with;
}

class DesignSkeleton : public ::testing::Test {
 protected:
  void TearDown() override {
    set_worker_cpus({});
    set_num_threads(static_cast<std::uint32_t>(
        std::max(1u, std::thread::hardware_concurrency())));
  }
};

// Every kernel that starts its own threads has one; the OpenMP and
// sequential kernels do not (the static read is the OpenMP one's).
TEST_F(DesignSkeleton, EveryThreadLibraryKernelHasOne) {
  for (const named_kernel& k : kernel_catalogue()) {
    EXPECT_EQ(k.skeleton != nullptr, k.starts_threads()) << k.name;
  }
  EXPECT_FALSE(kernels_with_skeletons().empty());
}

// The skeleton's sum is its kernel's and the sequential sum's, for sizes
// around the thread count (blocks of 0 and 1 elements) and around the
// loops' vector step, at thread counts that do and do not divide them.
TEST_F(DesignSkeleton, SumsAsItsKernelDoesOnOddSizesNearTheThreadCount) {
  const data_set data = make_data_set(1031);
  fill_with_indices(data.get(), 1031);
  for (const std::uint32_t threads : {1u, 2u, 3u, 5u, 7u}) {
    set_num_threads(threads);
    for (const std::uint64_t n :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{threads - 1},
          std::uint64_t{threads}, std::uint64_t{threads + 1},
          std::uint64_t{2 * threads + 1}, std::uint64_t{97},
          std::uint64_t{1031}}) {
      const std::uint32_t want = sum(data.get(), n);
      for (const named_kernel* k : kernels_with_skeletons()) {
        EXPECT_EQ(k->skeleton(data.get(), n), want)
            << k->name << " T=" << threads << " n=" << n;
        EXPECT_EQ(k->fn(data.get(), n), want)
            << k->name << " T=" << threads << " n=" << n;
      }
    }
  }
}

// The same worker indices, each placed once, on the same threads (the
// caller as worker 0 where the kernel uses it) and the same CPUs as the
// kernel's, with the sweep's placement on and off.
TEST_F(DesignSkeleton, StartsAndPlacesItsWorkersAsItsKernelDoes) {
  const data_set data = make_data_set(257);
  fill_with_indices(data.get(), 257);
  const std::vector<int> cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  for (const bool placed : {false, true}) {
    set_worker_cpus(placed ? cpus : std::vector<int>{});
    for (const std::uint32_t threads : {1u, 2u, 3u, 6u}) {
      set_num_threads(threads);
      for (const named_kernel* k : kernels_with_skeletons()) {
        const auto kernel = workers_of(k->fn, data.get(), 257);
        const auto skeleton = workers_of(k->skeleton, data.get(), 257);
        ASSERT_EQ(kernel.size(), threads) << k->name;
        ASSERT_EQ(skeleton.size(), threads) << k->name;
        for (std::uint32_t w = 0; w < threads; ++w) {
          EXPECT_EQ(skeleton[w].w, w) << k->name;
          EXPECT_EQ(skeleton[w].on_caller, kernel[w].on_caller)
              << k->name << " w=" << w;
          if (placed) {
            const int want = cpus[w % cpus.size()];
            EXPECT_EQ(kernel[w].cpu, want) << k->name << " w=" << w;
            EXPECT_EQ(skeleton[w].cpu, want) << k->name << " w=" << w;
          }
        }
        // Worker 0 is the caller exactly for the kernels that work on it.
        EXPECT_EQ(skeleton[0].on_caller, k->start != start_cost::threads)
            << k->name;
      }
    }
  }
}

}  // namespace
}  // namespace parsum

// Catches a placement under which "T threads" means different CPUs for
// different kernels: a thread-library worker w, an OpenMP thread t or a read
// reference thread t that runs somewhere else than its counterparts, an
// OpenMP kernel whose team is not the pinned pool. Also a spread order that
// fills one cache domain, or both hardware threads of a core, before the
// rest; a cpu-list parser that misreads sysfs; and a clear that leaves the
// calling thread or the OpenMP pool pinned.

#include "parsum/sweep/measure/placement.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/kernels/read_reference.h"
#include "parsum/work/thread_budget.h"
#include "parsum/work/worker_placement.h"

namespace parsum {
namespace {

std::vector<int> calling_thread_mask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(static_cast<unsigned>(c), &set)) cpus.push_back(c);
  }
  return cpus;
}

std::string join(const std::vector<int>& v) {
  std::string s;
  for (const int x : v) {
    if (!s.empty()) s += ' ';
    s += std::to_string(x);
  }
  return s;
}

// Every test leaves the process as it found it: nothing pinned, the full
// thread budget, no observer.
class PlacementTest : public testing::Test {
 protected:
  void TearDown() override {
    set_worker_observer(nullptr);
    clear_placement();
    set_num_threads(get_max_threads());
  }
};

struct cpu_list_case {
  std::string_view text;
  std::optional<std::vector<int>> cpus;
};

TEST(ParseCpuList, ReadsTheKernelsFormatAndRejectsAnythingElse) {
  const std::vector<cpu_list_case> cases = {
      {"0-3,8,10-11", std::vector<int>{0, 1, 2, 3, 8, 10, 11}},
      {"5\n", std::vector<int>{5}},
      {"0", std::vector<int>{0}},
      {"7-7", std::vector<int>{7}},
      {"8,0-1,1", std::vector<int>{0, 1, 8}},
      {"", std::vector<int>{}},
      {"\n", std::vector<int>{}},
      {"65535", std::vector<int>{65535}},
      {"3-1", std::nullopt},
      {"1,,2", std::nullopt},
      {",1", std::nullopt},
      {"1,", std::nullopt},
      {"-1", std::nullopt},
      {"1-", std::nullopt},
      {"1-2-3", std::nullopt},
      {"1 ,2", std::nullopt},
      {"+1", std::nullopt},
      {"a", std::nullopt},
      {"65536", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const cpu_list_case& c : cases) {
    EXPECT_EQ(parse_cpu_list(c.text), c.cpus) << "text \"" << c.text << "\"";
  }
}

// The printed list is what a user pastes into taskset: it must read back
// as the same CPUs, and shorten only runs worth it.
TEST(CpuListText, WritesRunsOfThreeAsRangesAndReadsBack) {
  const std::vector<std::pair<std::vector<int>, std::string>> cases = {
      {{}, ""},
      {{4}, "4"},
      {{0, 1}, "0,1"},
      {{0, 1, 2}, "0-2"},
      {{0, 1, 2, 3, 8, 10, 11, 12, 14}, "0-3,8,10-12,14"},
  };
  for (const auto& [cpus, text] : cases) {
    EXPECT_EQ(cpu_list_text(cpus), text);
    EXPECT_EQ(parse_cpu_list(cpu_list_text(cpus)), cpus) << text;
  }
}

TEST(ReadTopology, CoversTheMaskWithDomainsAtOrBelowEachCpu) {
  const std::vector<cpu_info> topology = read_topology();
  std::vector<int> cpus;
  for (const cpu_info& c : topology) {
    cpus.push_back(c.cpu);
    // Each is the first CPU of a list that holds c.cpu.
    EXPECT_LE(c.llc, c.cpu);
    EXPECT_LE(c.core, c.cpu);
  }
  EXPECT_EQ(cpus, calling_thread_mask());
}

TEST(ReadTopology, FallsBackToTheHighestCacheAndToTheCpuItself) {
  const std::filesystem::path root =
      std::filesystem::path(testing::TempDir()) /
      ("placement_sysfs_" + std::to_string(getpid()));
  const auto put = [&root](const std::string& file, const std::string& text) {
    const std::filesystem::path path = root / file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  // cpu4: an L3 shared from CPU 2, hyperthread of CPU 3.
  put("cpu4/cache/index0/shared_cpu_list", "3-4\n");
  put("cpu4/cache/index3/shared_cpu_list", "2-5,9\n");
  put("cpu4/topology/thread_siblings_list", "3-4\n");
  // cpu5: no L3; index2 (an L2) is the last level.
  put("cpu5/cache/index0/shared_cpu_list", "5\n");
  put("cpu5/cache/index1/shared_cpu_list", "5\n");
  put("cpu5/cache/index2/shared_cpu_list", "1-7\n");
  put("cpu5/cache/indexes/shared_cpu_list", "0\n");
  put("cpu5/topology/thread_siblings_list", "5\n");
  // cpu6: nothing readable; cpu7: nothing at all.
  put("cpu6/cache/index3/shared_cpu_list", "garbage\n");
  const std::vector<int> cpus = {4, 5, 6, 7};
  const std::vector<cpu_info> topology = read_topology_at(root.string(), cpus);
  std::filesystem::remove_all(root);
  ASSERT_EQ(topology.size(), 4u);
  EXPECT_EQ(topology[0].llc, 2);
  EXPECT_EQ(topology[0].core, 3);
  EXPECT_EQ(topology[1].llc, 1);
  EXPECT_EQ(topology[1].core, 5);
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(topology[i].cpu, cpus[i]);
    EXPECT_EQ(topology[i].llc, cpus[i]);
    EXPECT_EQ(topology[i].core, cpus[i]);
  }
}

struct order_case {
  std::string_view name;
  std::vector<cpu_info> mask;
  std::vector<int> cores;
  std::vector<int> spread;
};

TEST(CpuOrder, SpreadGoesOverDomainsThenCoresThenSiblings) {
  const std::vector<order_case> cases = {
      // 2 LLC domains x 2 cores x 2 hardware threads, siblings numbered
      // n and n + 4 (as Intel machines number them): domain 0 = {0,1,4,5}.
      {"siblings_far",
       {{0, 0, 0},
        {1, 0, 1},
        {2, 2, 2},
        {3, 2, 3},
        {4, 0, 0},
        {5, 0, 1},
        {6, 2, 2},
        {7, 2, 3}},
       {0, 1, 2, 3, 4, 5, 6, 7},
       {0, 2, 1, 3, 4, 6, 5, 7}},
      // The same shape, siblings adjacent (as many AMD machines number
      // them): domain 0 = {0,1,2,3}, cores {0,1} and {2,3}.
      {"siblings_adjacent",
       {{0, 0, 0},
        {1, 0, 0},
        {2, 0, 2},
        {3, 0, 2},
        {4, 4, 4},
        {5, 4, 4},
        {6, 4, 6},
        {7, 4, 6}},
       {0, 1, 2, 3, 4, 5, 6, 7},
       {0, 4, 2, 6, 1, 5, 3, 7}},
      // Unequal domains, one with a hyperthreaded core: every core's first
      // thread comes before any second thread.
      {"unequal",
       {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 3, 3}, {8, 0, 0}},
       {0, 1, 2, 3, 8},
       {0, 3, 1, 2, 8}},
      // A mask that starts inside the second domain (taskset 3-6): domains
      // keep the order of their first CPU, 2 before 4.
      {"partial_mask",
       {{3, 2, 3}, {4, 4, 4}, {5, 4, 5}, {6, 4, 6}},
       {3, 4, 5, 6},
       {3, 4, 5, 6}},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(cpu_order(pin_mode::cores, c.mask), c.cores);
    EXPECT_EQ(cpu_order(pin_mode::spread, c.mask), c.spread);
    EXPECT_TRUE(cpu_order(pin_mode::none, c.mask).empty());
  }
}

TEST(CpusForThreads, ReusesTheOrderWhenThreadsOutnumberCpus) {
  const std::vector<int> order = {3, 5};
  EXPECT_EQ(cpus_for_threads(order, 1), (std::vector<int>{3}));
  EXPECT_EQ(cpus_for_threads(order, 5), (std::vector<int>{3, 5, 3, 5, 3}));
  EXPECT_TRUE(cpus_for_threads(order, 0).empty());
  EXPECT_TRUE(cpus_for_threads({}, 4).empty());
}

// What one worker of a thread-library kernel reported through the seam:
// its CPU, and how many times worker w was placed (exactly once per call).
constexpr std::size_t kMaxWorkers = 1024;
std::array<std::atomic<int>, kMaxWorkers> g_seen_cpu;
std::array<std::atomic<int>, kMaxWorkers> g_seen_calls;

void record_worker(std::uint32_t w, int cpu) {
  if (w >= kMaxWorkers) return;
  g_seen_cpu[w].store(cpu, std::memory_order_relaxed);
  g_seen_calls[w].fetch_add(1, std::memory_order_relaxed);
}

// Thread t of an OpenMP team of the default size (the size the kernels
// get): its CPU and its OS thread.
struct team_probe {
  std::vector<int> cpu;
  std::vector<pid_t> tid;
  int team = 0;
};

team_probe probe_team(std::uint32_t n) {
  team_probe p{std::vector<int>(n, -1), std::vector<pid_t>(n, 0), 0};
#pragma omp parallel
  {
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
    if (t == 0) p.team = omp_get_num_threads();
    if (t < n) {
      p.cpu[t] = sched_getcpu();
      p.tid[t] = gettid();
    }
  }
  return p;
}

enum class kernel_kind { sequential, openmp, thread_library };

// As the table tells it: the kernels other than these two run OpenMP teams.
kernel_kind kind_of(const named_kernel& kernel) {
  if (kernel.sequential) return kernel_kind::sequential;
  if (kernel.starts_threads()) return kernel_kind::thread_library;
  return kernel_kind::openmp;
}

// The CPU each worker of `run` ran on, by worker index; empty, with a test
// failure, when that cannot be told.
//
// An OpenMP kernel cannot be watched from inside. The probes before and
// after it are teams of the same size as the kernel's; if thread t of both
// is the same OS thread (gettid), the runtime kept its pool across the
// kernel, and a same-sized team in between was made of those threads,
// thread t on pool thread t (a pool resized for the kernel would have
// ended or replaced threads, and the second probe would show new ids).
// Each pool thread is pinned to one CPU, so the CPU it ran the probes on is
// the one it ran its part of the kernel on.
template <class Run>
std::vector<int> observe(std::string_view name, kernel_kind kind,
                         std::uint32_t threads, const Run& run) {
  SCOPED_TRACE(std::string(name));
  switch (kind) {
    case kernel_kind::sequential: {
      const int before = sched_getcpu();
      run();
      const int after = sched_getcpu();
      EXPECT_EQ(before, after) << "the calling thread moved";
      return {after};
    }
    case kernel_kind::thread_library: {
      for (std::uint32_t w = 0; w < threads; ++w) {
        g_seen_cpu[w].store(-1);
        g_seen_calls[w].store(0);
      }
      set_worker_observer(record_worker);
      run();
      set_worker_observer(nullptr);
      std::vector<int> cpus;
      for (std::uint32_t w = 0; w < threads; ++w) {
        EXPECT_EQ(g_seen_calls[w].load(), 1) << "worker " << w;
        cpus.push_back(g_seen_cpu[w].load());
      }
      return cpus;
    }
    case kernel_kind::openmp: {
      const team_probe before = probe_team(threads);
      run();
      const team_probe after = probe_team(threads);
      EXPECT_EQ(before.team, static_cast<int>(threads));
      EXPECT_EQ(after.team, static_cast<int>(threads));
      EXPECT_EQ(before.tid, after.tid) << "the OpenMP pool changed";
      EXPECT_EQ(before.cpu, after.cpu) << "an OpenMP thread moved";
      return after.cpu;
    }
  }
  return {};
}

class EveryKernelPlacement : public PlacementTest,
                             public testing::WithParamInterface<std::uint32_t> {
};

TEST_P(EveryKernelPlacement, WorkerTRunsWhereTheReferencesThreadTRuns) {
  const std::vector<cpu_info> topology = read_topology();
  const auto mask_size = static_cast<std::uint32_t>(topology.size());
  const std::uint32_t threads = std::min(GetParam(), mask_size);
  if (GetParam() > 1 && mask_size < 2) {
    GTEST_SKIP() << "the affinity mask holds one CPU";
  }
  ASSERT_LE(threads, get_max_threads());
  set_num_threads(threads);
  const std::vector<int> cpus =
      cpus_for_threads(cpu_order(pin_mode::cores, topology), threads);
  std::string error;
  ASSERT_TRUE(apply_placement(cpus, error)) << error;

  std::vector<std::uint32_t> data(4099);
  std::iota(data.begin(), data.end(), 0xFFFFF000u);
  const std::uint32_t expected =
      std::accumulate(data.begin(), data.end(), std::uint32_t{0});

  const std::vector<int> reference =
      observe("read reference", kernel_kind::openmp, threads, [&] {
        EXPECT_EQ(read_reference(data.data(), data.size(), threads), expected);
      });
  std::printf("[ placed   ] T=%u %-19s %s\n", threads, "cpus chosen",
              join(cpus).c_str());
  std::printf("[ placed   ] T=%u %-19s %s\n", threads, "read reference",
              join(reference).c_str());
  EXPECT_EQ(reference, cpus) << "the read reference's team is not placed";

  for (const named_kernel& kernel : all_kernels()) {
    const kernel_kind kind = kind_of(kernel);
    const std::vector<int> seen = observe(kernel.name, kind, threads, [&] {
      EXPECT_EQ(kernel.fn(data.data(), data.size()), expected) << kernel.name;
    });
    std::printf("[ placed   ] T=%u %-19.*s %s\n", threads,
                static_cast<int>(kernel.name.size()), kernel.name.data(),
                join(seen).c_str());
    const std::size_t workers = kind == kernel_kind::sequential ? 1 : threads;
    ASSERT_LE(workers, reference.size());
    EXPECT_EQ(seen, std::vector<int>(reference.begin(),
                                     reference.begin() +
                                         static_cast<std::ptrdiff_t>(workers)))
        << kernel.name << ": worker t ran elsewhere than reference thread t";
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, EveryKernelPlacement,
                         testing::Values(1u, 2u, 4u),
                         [](const testing::TestParamInfo<std::uint32_t>& p) {
                           std::string name = "T";
                           name += std::to_string(p.param);
                           return name;
                         });

// The mask of thread t of an OpenMP team of the default size.
std::vector<std::vector<int>> team_masks(std::uint32_t n) {
  std::vector<std::vector<int>> masks(n);
#pragma omp parallel
  {
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
    if (t < n) masks[t] = calling_thread_mask();
  }
  return masks;
}

TEST_F(PlacementTest, ClearRestoresTheCallerAndThePool) {
  const std::vector<int> original = calling_thread_mask();
  if (original.size() < 2) GTEST_SKIP() << "the affinity mask holds one CPU";
  const std::uint32_t threads = std::min<std::uint32_t>(get_max_threads(), 3);
  set_num_threads(threads);
  // The last CPUs, so that a pin shows whatever order the mask is in.
  const std::vector<int> cpus = cpus_for_threads(
      std::vector<int>(original.rbegin(), original.rend()), threads);
  std::string error;
  ASSERT_TRUE(apply_placement(cpus, error)) << error;
  ASSERT_EQ(calling_thread_mask(), std::vector<int>{cpus[0]});
  const std::vector<std::vector<int>> pinned = team_masks(threads);
  for (std::uint32_t t = 0; t < threads; ++t) {
    EXPECT_EQ(pinned[t], std::vector<int>{cpus[t]}) << "thread " << t;
  }

  clear_placement();
  EXPECT_EQ(calling_thread_mask(), original);
  EXPECT_TRUE(worker_cpus().empty());
  for (const std::vector<int>& mask : team_masks(threads)) {
    EXPECT_EQ(mask, original);
  }
  set_num_threads(get_max_threads());
  for (const std::vector<int>& mask : team_masks(get_max_threads())) {
    EXPECT_EQ(mask, original);
  }
}

TEST_F(PlacementTest, AFailedPinLeavesNothingPinned) {
  if (std::filesystem::exists("/sys/devices/system/cpu/cpu1023")) {
    GTEST_SKIP() << "CPU 1023 exists here";
  }
  const std::vector<int> original = calling_thread_mask();
  if (get_max_threads() < 2) GTEST_SKIP() << "needs a team of two";
  set_num_threads(2);
  const std::vector<int> cpus = {original.back(), 1023};
  std::string failure;
  EXPECT_FALSE(apply_placement(cpus, failure));
  EXPECT_NE(failure.find("CPU 1023"), std::string::npos) << failure;
  EXPECT_EQ(calling_thread_mask(), original);
  EXPECT_TRUE(worker_cpus().empty());
  for (const std::vector<int>& mask : team_masks(2)) {
    EXPECT_EQ(mask, original);
  }
}

TEST_F(PlacementTest, PlaceWorkerLeavesTheMaskAloneWithAnEmptyList) {
  const std::vector<int> original = calling_thread_mask();
  // On a thread of its own, since placing it changes its mask for good.
  std::thread([&original] {
    const int narrowed = original.back();
    ASSERT_EQ(pin_calling_thread(narrowed), 0);
    set_worker_cpus({});
    place_worker(3);
    EXPECT_EQ(calling_thread_mask(), std::vector<int>{narrowed});
    // The contrast: with a list, worker 3 of two CPUs goes to the second.
    set_worker_cpus({narrowed, original.front()});
    place_worker(3);
    EXPECT_EQ(calling_thread_mask(), std::vector<int>{original.front()});
    EXPECT_EQ(sched_getcpu(), original.front());
    set_worker_cpus({});
  }).join();
}

}  // namespace
}  // namespace parsum

// Catches a start reference that times something other than what the
// thread-library kernels pay: fewer or more threads than T, a worker that
// runs on the calling thread instead of a thread of its own (or, in the
// barrier skeleton, a caller that does not take part as worker 0), a worker
// left unplaced, placed twice or on another CPU than its index names; and a
// reference that hangs or aborts when a thread cannot be started.

#include "parsum/kernels/thread_start.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "address_space.h"
#include "parsum/work/thread_budget.h"
#include "parsum/work/worker_placement.h"

namespace parsum {
namespace {

constexpr std::size_t kMaxWorkers = 64;

// What each worker index reported through the placement seam.
struct sightings {
  std::array<std::atomic<int>, kMaxWorkers> calls{};
  std::array<std::atomic<int>, kMaxWorkers> cpu{};
  std::array<std::thread::id, kMaxWorkers> thread{};
};
sightings g_seen;

void record(std::uint32_t w, int cpu) {
  if (w >= kMaxWorkers) return;
  g_seen.calls[w].fetch_add(1, std::memory_order_relaxed);
  g_seen.cpu[w].store(cpu, std::memory_order_relaxed);
  g_seen.thread[w] = std::this_thread::get_id();  // one writer per index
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

enum class start_kind { threads, caller, barrier };

const char* kind_name(start_kind kind) {
  switch (kind) {
    case start_kind::threads:
      return "Threads";
    case start_kind::caller:
      return "Caller";
    case start_kind::barrier:
      return "Barrier";
  }
  return "";
}

std::uint32_t run_start(start_kind kind, std::uint32_t threads) {
  switch (kind) {
    case start_kind::threads:
      return thread_start_reference(threads);
    case start_kind::caller:
      return caller_start_reference(threads);
    case start_kind::barrier:
      return barrier_start_reference(threads);
  }
  return 0;
}

struct start_case {
  start_kind kind = start_kind::threads;
  std::uint32_t threads = 1;
};

void PrintTo(const start_case& c, std::ostream* os) {
  *os << kind_name(c.kind) << " start with T=" << c.threads;
}

std::string start_case_name(const testing::TestParamInfo<start_case>& p) {
  return std::string(kind_name(p.param.kind)) + "_T" +
         std::to_string(p.param.threads);
}

// The caller and barrier starts place the caller as worker 0, as their
// kernels do: its mask is put back afterwards.
class StartReference : public testing::TestWithParam<start_case> {
 protected:
  void SetUp() override {
    CPU_ZERO(&caller_mask_);
    ASSERT_EQ(sched_getaffinity(0, sizeof(caller_mask_), &caller_mask_), 0);
  }
  void TearDown() override {
    set_worker_observer(nullptr);
    set_worker_cpus({});
    sched_setaffinity(0, sizeof(caller_mask_), &caller_mask_);
  }

 private:
  cpu_set_t caller_mask_;
};

// Worker w of T on the w-th allowed CPU (round robin), as a sweep places
// the kernels' workers; each index placed once, on a thread of its own for
// the thread start, and for the other two on the caller for index 0 only,
// as in the mutex and barrier kernels.
TEST_P(StartReference, StartsExactlyTThreadsEachPlacedOnce) {
  const auto [kind, threads] = GetParam();
  const std::vector<int> cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  std::vector<int> placement;
  for (std::uint32_t w = 0; w < threads; ++w) {
    placement.push_back(cpus[w % cpus.size()]);
  }
  for (std::size_t w = 0; w < kMaxWorkers; ++w) {
    g_seen.calls[w].store(0);
    g_seen.cpu[w].store(-1);
    g_seen.thread[w] = {};
  }
  set_worker_cpus(placement);
  set_worker_observer(record);
  const std::uint32_t ran = run_start(kind, threads);
  set_worker_observer(nullptr);
  EXPECT_EQ(ran, threads);

  std::set<std::thread::id> distinct;
  for (std::uint32_t w = 0; w < threads; ++w) {
    EXPECT_EQ(g_seen.calls[w].load(), 1) << "worker " << w;
    EXPECT_EQ(g_seen.cpu[w].load(), placement[w]) << "worker " << w;
    distinct.insert(g_seen.thread[w]);
    const bool on_caller = g_seen.thread[w] == std::this_thread::get_id();
    const bool caller_expected = kind != start_kind::threads && w == 0;
    EXPECT_EQ(on_caller, caller_expected) << "worker " << w;
  }
  EXPECT_EQ(distinct.size(), threads) << "two workers shared a thread";
  EXPECT_EQ(g_seen.calls[threads].load(), 0) << "a worker beyond T ran";
}

std::vector<start_case> start_cases() {
  std::vector<start_case> cases;
  for (const start_kind kind :
       {start_kind::threads, start_kind::caller, start_kind::barrier}) {
    for (const std::uint32_t t : {1u, 2u, 5u, 16u}) cases.push_back({kind, t});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, StartReference,
                         testing::ValuesIn(start_cases()), start_case_name);

// In a child whose address space has room for one more thread stack at
// most: the reference throws std::system_error (exit 0) rather than
// aborting, returning (2) or hanging (the alarm).
using testing_address_space::kStackBytes;
using testing_address_space::mapped_bytes;

[[noreturn]] void start_without_room(start_kind kind) {
  alarm(30);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  if (pthread_setattr_default_np(&attr) != 0) _exit(3);
  const rlim_t limit = mapped_bytes() + kStackBytes + kStackBytes / 2;
  const rlimit address_space{limit, limit};
  if (mapped_bytes() == 0 || setrlimit(RLIMIT_AS, &address_space) != 0) {
    _exit(3);
  }
  try {
    run_start(kind, 4);
  } catch (const std::system_error&) {
    _exit(0);
  }
  _exit(2);
}

TEST(StartReferenceFailure, ThrowsAfterJoiningTheThreadsItStarted) {
#ifdef PARSUM_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const start_kind kind :
       {start_kind::threads, start_kind::caller, start_kind::barrier}) {
    EXPECT_EXIT(start_without_room(kind), testing::ExitedWithCode(0), "")
        << kind_name(kind);
  }
}

}  // namespace
}  // namespace parsum

// Catches a barrier that lets a thread through early or strands one: no
// entry check for the draining phase (a fast thread joins the phase that is
// still emptying and passes it alone), a wait that does not re-check its
// condition (a spurious wake-up lets a thread out), notify_one instead of
// notify_all (passes at 2 threads, deadlocks at 3 or more), and writes
// before a call not visible after it. A watchdog turns a deadlock into a
// failure with a message instead of a hung CI job.

#include "parsum/sync/barrier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace parsum {
namespace {

// Runs body on its own thread; if it has not finished after `limit`, the
// whole test binary exits with a message naming the test, since deadlocked
// threads can be neither joined nor cancelled.
void with_watchdog(std::chrono::seconds limit,
                   const std::function<void()>& body) {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::thread runner([&] {
    body();
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
    done_cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!done_cv.wait_for(lock, limit, [&] { return done; })) {
      const auto* test = testing::UnitTest::GetInstance()->current_test_info();
      std::fprintf(stderr,
                   "watchdog: %s.%s did not finish in %lld s: deadlock\n",
                   test->test_suite_name(), test->name(),
                   static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  runner.join();
}

// A condition variable whose waits also return without any notify, after a
// random few microseconds, as the standard allows. A barrier that waits
// without re-checking its condition lets threads through early under it.
class spurious_condition_variable {
 public:
  void wait(std::unique_lock<std::mutex>& lock) {
    thread_local std::minstd_rand rng(std::random_device{}());
    cv_.wait_for(lock, std::chrono::microseconds(rng() % 20));
  }
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

// Every thread counts the calls it has entered and left. Right after thread
// i's call k returns (k from 0) and before its next call:
//   - every thread has entered call k, and none can have entered call k + 2,
//     which it could only pass with thread i: entered is k + 1 or k + 2;
//   - every thread has left call k - 1, and none can have left call k + 1:
//     left is k or k + 1.
// An early pass breaks the upper bounds, a phase that releases before
// everyone arrived the lower ones.
template <class BarrierType>
void expect_lock_step(std::uint32_t threads, std::uint32_t phases) {
  BarrierType barrier(threads);
  std::vector<std::atomic<std::uint64_t>> entered(threads);
  std::vector<std::atomic<std::uint64_t>> left(threads);
  std::atomic<std::uint64_t> violations{0};
  std::atomic<std::uint64_t> first_bad_phase{~std::uint64_t{0}};

  auto participant = [&](std::uint32_t i) {
    for (std::uint64_t k = 0; k < phases; ++k) {
      entered[i].fetch_add(1);
      barrier.arrive_and_wait();
      left[i].fetch_add(1);
      for (std::uint32_t j = 0; j < threads; ++j) {
        const std::uint64_t e = entered[j].load();
        const std::uint64_t l = left[j].load();
        if (e < k + 1 || e > k + 2 || l < k || l > k + 1) {
          if (violations.fetch_add(1) == 0) first_bad_phase.store(k);
        }
      }
    }
  };

  with_watchdog(std::chrono::seconds(60), [&] {
    std::vector<std::thread> pool;
    for (std::uint32_t i = 1; i < threads; ++i)
      pool.emplace_back(participant, i);
    participant(0);
    for (std::thread& t : pool) t.join();
  });
  EXPECT_EQ(violations.load(), 0u)
      << threads << " threads, first out of step in phase "
      << first_bad_phase.load();
  for (std::uint32_t i = 0; i < threads; ++i) {
    EXPECT_EQ(left[i].load(), phases) << "thread " << i;
  }
}

struct lock_step_case {
  std::uint32_t threads;
  std::uint32_t phases;
};

void PrintTo(const lock_step_case& c, std::ostream* os) {
  *os << c.threads << " threads, " << c.phases << " phases";
}

class BarrierLockStep : public testing::TestWithParam<lock_step_case> {};

TEST_P(BarrierLockStep, NoThreadPassesAPhaseEarly) {
  expect_lock_step<Barrier>(GetParam().threads, GetParam().phases);
}

TEST_P(BarrierLockStep, SpuriousWakeUpsLetNoThreadThrough) {
  expect_lock_step<BasicBarrier<spurious_condition_variable>>(
      GetParam().threads, GetParam().phases / 4 + 1);
}

// 64 threads oversubscribe any test machine, so that threads are preempted
// inside the barrier at every point.
INSTANTIATE_TEST_SUITE_P(
    ThreadCounts, BarrierLockStep,
    testing::Values(lock_step_case{1, 10000}, lock_step_case{2, 10000},
                    lock_step_case{3, 5000}, lock_step_case{8, 3000},
                    lock_step_case{15, 2000}, lock_step_case{64, 300}),
    [](const testing::TestParamInfo<lock_step_case>& p) {
      return std::to_string(p.param.threads) + "_threads";
    });

// With N - 1 threads arrived, none may be through, however long it waits.
TEST(Barrier, HoldsEveryoneUntilTheLastArrives) {
  constexpr std::uint32_t kThreads = 4;
  Barrier barrier(kThreads);
  std::atomic<std::uint32_t> through{0};
  with_watchdog(std::chrono::seconds(60), [&] {
    std::vector<std::thread> early;
    for (std::uint32_t i = 0; i + 1 < kThreads; ++i) {
      early.emplace_back([&] {
        barrier.arrive_and_wait();
        through.fetch_add(1);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(through.load(), 0u) << "a thread passed with one missing";
    barrier.arrive_and_wait();
    for (std::thread& t : early) t.join();
  });
  EXPECT_EQ(through.load(), kThreads - 1);
}

// Plain writes before a call, read by the other threads after it. Two
// buffers alternate, so that a phase's writes never meet the previous
// phase's reads; ThreadSanitizer reports any pair the barrier fails to order.
TEST(Barrier, WritesBeforeACallAreVisibleAfterIt) {
  constexpr std::uint32_t kThreads = 5;
  constexpr std::uint64_t kPhases = 2000;
  Barrier barrier(kThreads);
  std::vector<std::uint64_t> cells[2] = {std::vector<std::uint64_t>(kThreads),
                                         std::vector<std::uint64_t>(kThreads)};
  std::atomic<std::uint64_t> stale{0};
  auto participant = [&](std::uint32_t i) {
    for (std::uint64_t k = 0; k < kPhases; ++k) {
      cells[k % 2][i] = k * kThreads + i;
      barrier.arrive_and_wait();
      for (std::uint32_t j = 0; j < kThreads; ++j) {
        if (cells[k % 2][j] != k * kThreads + j) stale.fetch_add(1);
      }
    }
  };
  with_watchdog(std::chrono::seconds(60), [&] {
    std::vector<std::thread> pool;
    for (std::uint32_t i = 1; i < kThreads; ++i)
      pool.emplace_back(participant, i);
    participant(0);
    for (std::thread& t : pool) t.join();
  });
  EXPECT_EQ(stale.load(), 0u);
}

// The recovery path of a kernel that could not start all its threads: the
// ones already waiting must be released and carry on with fewer participants.
TEST(Barrier, DroppingTheMissingParticipantsReleasesTheWaitingOnes) {
  constexpr std::uint32_t kPlanned = 6;
  constexpr std::uint32_t kStarted = 3;
  Barrier barrier(kPlanned);
  std::atomic<std::uint32_t> phases_done{0};
  with_watchdog(std::chrono::seconds(60), [&] {
    std::vector<std::thread> pool;
    for (std::uint32_t i = 0; i < kStarted; ++i) {
      pool.emplace_back([&] {
        for (int k = 0; k < 100; ++k) barrier.arrive_and_wait();
        phases_done.fetch_add(1);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(phases_done.load(), 0u);
    barrier.arrive_and_drop(kPlanned - kStarted);
    for (std::thread& t : pool) t.join();
  });
  EXPECT_EQ(phases_done.load(), kStarted);
}

}  // namespace
}  // namespace parsum

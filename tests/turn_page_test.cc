// The turn page of ab's lock-step, in threads and in two processes: a
// turn handed on just as the other side goes to sleep and never seen
// (a lost wake-up, which hangs both), both sides inside a turn at once, a
// turn taken out of the A B B A order, a stop that does not wake a
// sleeper or that a late hand-on clears, a page of another protocol taken
// for one, and a waiter that burns CPU while the other side runs.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "parsum/ab/ab.h"
#include "parsum/machine/process_threads.h"
#include "parsum/sweep/turn_page.h"

namespace {

using parsum::turn_of;
using parsum::turn_page;

TEST(TurnPage, TurnsGoABBAAndPairSampleNOfBothSides) {
  struct row {
    int side;
    std::uint64_t n;
    std::uint32_t turn;
  };
  for (const row& r : {row{0, 0, 0}, row{1, 0, 1}, row{1, 1, 2}, row{0, 1, 3},
                       row{0, 2, 4}, row{1, 2, 5}, row{1, 3, 6}, row{0, 3, 7}}) {
    EXPECT_EQ(turn_of(r.side, r.n), r.turn) << r.side << " " << r.n;
  }
}

// What both sides share in a test: who is inside a turn, whether two ever
// were at once, and the order the turns were taken in.
struct shared_log {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<std::uint32_t> taken{0};
  int order[4096];
};

// One side's samples: wait, check nobody else is inside, log, hand on.
// No pause anywhere, so that hand-ons race the other side's sleeps.
void take_turns(turn_page& page, shared_log& log, int side, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint32_t turn = turn_of(side, i);
    if (!page.wait_for(turn)) return;
    if (log.inside.fetch_add(1) != 0) log.overlaps.fetch_add(1);
    const std::uint32_t k = log.taken.fetch_add(1);
    if (k < 4096) log.order[k] = side;
    log.inside.fetch_sub(1);
    page.hand_on(turn);
  }
}

void expect_abba(const shared_log& log, std::uint32_t turns) {
  EXPECT_EQ(log.overlaps.load(), 0);
  ASSERT_EQ(log.taken.load(), turns);
  for (std::uint32_t t = 0; t < turns && t < 4096; ++t) {
    const int owner = (t / 2) % 2 == 0 ? static_cast<int>(t % 2)
                                       : 1 - static_cast<int>(t % 2);
    ASSERT_EQ(log.order[t], owner) << "turn " << t;
  }
}

TEST(TurnPage, TwoThreadsTakeEveryTurnInOrderAndNeverTogether) {
  turn_page page;
  std::string error;
  ASSERT_TRUE(page.create(error)) << error;
  constexpr std::uint64_t kEach = 20000;
  shared_log log;
  // A lost wake-up hangs both; the watchdog then stops the page, and the
  // count of turns taken tells.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!done) page.stop();
  });
  std::thread a([&] { take_turns(page, log, 0, kEach); });
  std::thread b([&] { take_turns(page, log, 1, kEach); });
  a.join();
  b.join();
  done = true;
  watchdog.join();
  EXPECT_FALSE(page.stopped()) << "a wake-up was lost: the watchdog stopped it";
  EXPECT_EQ(page.turn(), 2 * kEach);
  EXPECT_EQ(log.overlaps.load(), 0);
  EXPECT_EQ(log.taken.load(), 2 * kEach);
}

TEST(TurnPage, TwoProcessesTakeEveryTurnInOrderAndNeverTogether) {
  turn_page page;
  std::string error;
  ASSERT_TRUE(page.create(error)) << error;
  void* raw = mmap(nullptr, sizeof(shared_log), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(raw, MAP_FAILED);
  shared_log* log = new (raw) shared_log;
  constexpr std::uint64_t kEach = 2000;
  pid_t children[2];
  for (int side = 0; side < 2; ++side) {
    children[side] = fork();
    ASSERT_GE(children[side], 0);
    if (children[side] == 0) {
      // The child's own mapping of the inherited descriptor, as a worker's.
      turn_page own;
      std::string e;
      if (!own.attach(dup(page.fd()), e)) _exit(2);
      take_turns(own, *log, side, kEach);
      _exit(0);
    }
  }
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  expect_abba(*log, 2 * kEach);
  munmap(raw, sizeof(shared_log));
}

TEST(TurnPage, AStopWakesASleeperAndNoHandOnClearsIt) {
  turn_page page;
  std::string error;
  ASSERT_TRUE(page.create(error)) << error;
  std::atomic<int> returned{-1};
  // Turn 1 never comes: only the stop can end this wait.
  std::thread sleeper([&] { returned = page.wait_for(1) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  page.stop();
  sleeper.join();
  EXPECT_EQ(returned.load(), 0);
  EXPECT_FALSE(page.hand_on(0)) << "a hand-on after the stop went through";
  EXPECT_TRUE(page.stopped());
  EXPECT_FALSE(page.wait_for(0));
}

TEST(TurnPage, AttachRefusesWhatIsNotAPageOfThisProtocol) {
  std::string error;
  // Too small to be a page.
  const int small = memfd_create("not-a-page", 0);
  ASSERT_GE(small, 0);
  turn_page page;
  EXPECT_FALSE(page.attach(small, error));
  EXPECT_NE(error.find("not a turn page"), std::string::npos) << error;
  // The right size, but zeros: no magic, no protocol.
  const int zeros = memfd_create("zeros", 0);
  ASSERT_EQ(ftruncate(zeros, 4096), 0);
  EXPECT_FALSE(page.attach(zeros, error));
  EXPECT_NE(error.find("protocol"), std::string::npos) << error;
  close(small);
  close(zeros);
}

// The waiter sleeps: while the other side spins through its turns, the
// waiting process's threads add almost no CPU time. The bound is half the
// waiting time, far from a sleeper's ~0 and from a spinner's ~1.
TEST(TurnPage, AWaiterUsesNoCpuWhileTheOtherSideRuns) {
  turn_page page;
  std::string error;
  ASSERT_TRUE(page.create(error)) << error;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    turn_page own;
    std::string e;
    if (!own.attach(dup(page.fd()), e)) _exit(2);
    for (std::uint64_t i = 0; i < 8; ++i) {
      if (!own.wait_for(turn_of(1, i))) _exit(3);
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
      while (std::chrono::steady_clock::now() < until) {
      }
      own.hand_on(turn_of(1, i));
    }
    _exit(0);
  }
  double waited = 0.0, used = 0.0;
  for (std::uint64_t i = 0; i < 8; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = parsum::process_threads_cpu_seconds();
    ASSERT_TRUE(page.wait_for(turn_of(0, i)));
    used += parsum::process_threads_cpu_seconds() - cpu0;
    waited += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                  .count();
    page.hand_on(turn_of(0, i));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(parsum::process_threads_cpu_seconds(), 0.0);
  EXPECT_LT(used, 0.5 * waited) << "used " << used << " s in " << waited;
}

TEST(TurnPage, VersionTextNamesTheProtocolAndAnOlderOneSpeaksNone) {
  const auto with = parsum::parse_version_text(
      "parsum-sweep 1.0.0\njson schema 2\nlock-step protocol 3\nkernels: sum\n");
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(with->lockstep, parsum::kLockstepProtocol);
  // Builds whose rounds took other turns (whole rounds; no turn for the
  // placement check): their turns would not pair.
  for (const char* protocol : {"1", "2"}) {
    const auto rounds = parsum::parse_version_text(
        std::string("parsum-sweep 1.0.0\njson schema 2\nlock-step protocol ") +
        protocol + "\nkernels: sum\n");
    ASSERT_TRUE(rounds.has_value());
    EXPECT_NE(rounds->lockstep, parsum::kLockstepProtocol);
  }
  EXPECT_EQ(with->kernels, std::vector<std::string>{"sum"});
  const auto older = parsum::parse_version_text(
      "parsum-sweep 0.9\njson schema 2\nkernels: sum\n");
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(older->lockstep, -1);
}

}  // namespace

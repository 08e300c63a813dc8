// Catches evidence of a disturbed sample read wrong: a schedstat's wait
// taken from the wrong field, a thread's CPU miscounted past a name with
// spaces and parentheses, a thread that ended or a reused thread id taken
// for a wait, steal summed over CPUs where a fork-join call waits for the
// worst one, and a verdict that calls a sample disturbed below the bound,
// or the design's own waits of an oversubscribed count a disturbance.
// The reader is also run on this process: two threads made to share one
// CPU must show their waits.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "parsum/machine/process_threads.h"
#include "parsum/machine/steal.h"
#include "parsum/sweep/measure/disturbance.h"

namespace parsum {
namespace {

TEST(SchedEvidence, ParsesTheWaitAndTheCpuOfFixtureLines) {
  EXPECT_EQ(parse_schedstat_wait("9041234 56789 12\n"), 56789u);
  EXPECT_FALSE(parse_schedstat_wait("9041234\n").has_value()) << "cut line";
  EXPECT_FALSE(parse_schedstat_wait("").has_value());
  // Field 39 is 7 here; the name holds ") " to mislead a first-')' parse.
  const char* stat =
      "4242 (a) b (c) R 1 4242 4242 0 -1 4194560 10 0 0 0 5 1 0 0 20 0 16 "
      "0 100 1000 200 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 7 0 0 "
      "0 0 0\n";
  EXPECT_EQ(parse_stat_cpu(stat), 7);
  EXPECT_FALSE(parse_stat_cpu("4242 (a) R 1 4242 4242 0 -1\n").has_value());
  EXPECT_FALSE(parse_stat_cpu("no parenthesis").has_value());
}

TEST(SchedEvidence, ComparesOnlyTheThreadsInBothSnapshots) {
  threads_snapshot before{{{10, 1'000'000, 2}, {11, 5'000'000, 3},
                           {12, 9'000'000, 4}},
                          true};
  // 10 waited 2 ms and moved; 11 is a new thread under a reused id (its
  // counter restarted); 12 ended; 13 is new.
  threads_snapshot after{{{10, 3'000'000, 5}, {11, 1'000, 3},
                          {13, 7'000'000, 1}},
                         true};
  const threads_change c = threads_between(before, after);
  ASSERT_TRUE(c.known);
  EXPECT_NEAR(c.wait_seconds, 0.002, 1e-12);
  EXPECT_NEAR(c.longest_wait_seconds, 0.002, 1e-12);
  EXPECT_EQ(c.migrated, 1u);
  after.threads[0].cpu = -1;  // a stat unread: no migration said
  EXPECT_EQ(threads_between(before, after).migrated, 0u);
  EXPECT_FALSE(threads_between(before, threads_snapshot{}).known);
}

TEST(SchedEvidence, StealIsTheWorstCpusNotTheSum) {
  // Ticks at 100 Hz: CPU 1 lost 3 ticks, CPU 2 lost 5, CPU 3 (not asked
  // for) lost 9.
  const cpu_snapshot before = parse_proc_stat(
      "cpu1 10 0 0 0 0 0 0 10\ncpu2 10 0 0 0 0 0 0 20\n"
      "cpu3 10 0 0 0 0 0 0 30\n");
  const cpu_snapshot after = parse_proc_stat(
      "cpu1 10 0 0 0 0 0 0 13\ncpu2 10 0 0 0 0 0 0 25\n"
      "cpu3 10 0 0 0 0 0 0 39\n");
  const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  EXPECT_NEAR(most_stolen_seconds(before, after, {1, 2}), 5 * tick, 1e-12);
  EXPECT_NEAR(most_stolen_seconds(before, after, {}), 9 * tick, 1e-12);
  EXPECT_DOUBLE_EQ(most_stolen_seconds(before, cpu_snapshot{}, {}), 0.0);
}

TEST(SchedEvidence, ASampleIsDisturbedAboveTheBoundOnly) {
  struct row {
    const char* what;
    sample_evidence e;
    disturbance reason;
  };
  const double above = 0.01 * (kDisturbedShare * 100 + 1);  // of 1 s
  const double below = 0.01 * (kDisturbedShare * 100 - 1);
  const row rows[] = {
      {"nothing read", {1.0, 0.5, false, 0.5, false, false, 0, false},
       disturbance::none},
      {"steal below", {1.0, below, true, 0.0, true, false, 0, false},
       disturbance::none},
      {"steal above", {1.0, above, true, 0.0, true, false, 0, false},
       disturbance::steal},
      {"wait above", {1.0, 0.0, true, above, true, false, 0, false},
       disturbance::run_queue_wait},
      {"wait above the share, shorter than a slice",
       {2e-3, 0.0, true, 0.4e-3, true, false, 0, false}, disturbance::none},
      {"oversubscribed waits", {1.0, 0.0, true, 0.9, true, true, 1, false},
       disturbance::none},
      {"migrated", {1.0, 0.0, true, 0.0, true, false, 1, false},
       disturbance::migrated},
      {"quiet timed out first", {1.0, above, true, above, true, false, 0, true},
       disturbance::quiet_timeout},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const disturbance_verdict v = judge_sample(r.e);
    EXPECT_EQ(v.reason, r.reason) << disturbance_name(v.reason);
    if (r.reason == disturbance::steal || r.reason == disturbance::run_queue_wait) {
      EXPECT_NEAR(v.share, above, 1e-12);
    }
  }
}

// Two threads spinning on one CPU each wait for the other's time slices:
// the reader must see those waits, on any Linux that keeps schedstats.
TEST(SchedEvidence, TheReaderSeesThreadsThatShareACpu) {
  thread_sched_reader reader;
  const threads_snapshot probe = reader.read(true, false);
  if (!probe.readable) GTEST_SKIP() << "no /proc/self/task/*/schedstat here";
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &mask)) ++cpu;
  std::atomic<int> slot{0}, ready{0};
  std::atomic<bool> stop{false};
  std::atomic<int> tids[2] = {0, 0};
  auto spin = [&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    tids[slot.fetch_add(1)] = static_cast<int>(syscall(SYS_gettid));
    ready.fetch_add(1);
    while (!stop.load(std::memory_order_relaxed)) {
    }
  };
  std::thread a(spin), b(spin);
  while (ready.load() < 2) std::this_thread::yield();
  const threads_snapshot before = reader.read(true, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const threads_snapshot after = reader.read(true, true);
  stop.store(true);
  a.join();
  b.join();
  // The two spinners alone: the test's own thread is not pinned, and may
  // wake from its sleep on another CPU.
  threads_snapshot spun_before, spun_after;
  for (const auto& [from, to] : {std::pair{&before, &spun_before},
                                 std::pair{&after, &spun_after}}) {
    to->readable = from->readable;
    for (const thread_sched& t : from->threads) {
      if (t.tid == tids[0] || t.tid == tids[1]) to->threads.push_back(t);
    }
    ASSERT_EQ(to->threads.size(), 2u);
    for (const thread_sched& t : to->threads) {
      EXPECT_EQ(t.cpu, cpu) << "each spinner's stat names the CPU it is on";
    }
  }
  const threads_change c = threads_between(spun_before, spun_after);
  ASSERT_TRUE(c.known);
  // Of 100 ms on one CPU, each had at most its share: the other half, less
  // slack for a scheduler that gave one the CPU in long slices, is waits.
  EXPECT_GT(c.wait_seconds, 0.03);
  EXPECT_EQ(c.migrated, 0u) << "pinned threads cannot have moved";
  // After the two have ended, a read drops them. Not a count of threads: a
  // runtime may start one of its own meanwhile (ThreadSanitizer's
  // background thread did). Not the very next read either: join returns
  // when the thread has cleared its tid, and the kernel may list its task
  // a moment longer (a loaded CI run read one right after the join),
  // so the reads go on for up to a second.
  const auto lists_an_ended_thread = [&] {
    const threads_snapshot later = reader.read(false, false);
    return std::any_of(later.threads.begin(), later.threads.end(),
                       [&](const thread_sched& t) {
                         return t.tid == tids[0].load() ||
                                t.tid == tids[1].load();
                       });
  };
  bool listed = lists_an_ended_thread();
  for (int i = 0; listed && i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    listed = lists_an_ended_thread();
  }
  EXPECT_FALSE(listed) << "an ended thread was still read after a second";
}

}  // namespace
}  // namespace parsum

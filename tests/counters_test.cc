// Catches a counting layer that loses or double-counts threads (a new
// std::thread, an OpenMP team thread, a TBB worker), that reports an
// unreadable count as zero, that forgets to scale a multiplexed count or
// to mark it, that stops the sweep (or says nothing) when the machine has
// no PMU, a high perf_event_paranoid or a seccomp filter, and a family
// table naming events its CPU does not have, and known answers that hold
// for one compiler's loop or one lucky interleaving only. Tests that need
// hardware counters say so when they skip where the machine has none, and
// fail rather than skip where the kernel registered a core PMU that then
// counts nothing.

#include <gtest/gtest.h>
#include <linux/perf_event.h>
#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(PARSUM_HAVE_TBB)
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#endif

#include "parsum/counters/counter_figures.h"
#include "parsum/counters/counter_setup.h"
#include "parsum/counters/counting_window.h"
#include "parsum/counters/named_events.h"
#include "parsum/kernels/kernels.h"
#include "parsum/machine/context.h"
#include "parsum/machine/perf_access.h"
#include "parsum/machine/process_threads.h"
#include "parsum/machine/topology.h"
#include "parsum/work/quiet.h"
#include "parsum/work/thread_budget.h"
#include "parsum/work/worker_placement.h"

// GCC names the sanitizers by macros, clang (the TSan stage's compiler) by
// __has_feature.
#if defined(__SANITIZE_THREAD__)
#define PARSUM_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PARSUM_UNDER_TSAN 1
#endif
#endif
#ifndef PARSUM_UNDER_TSAN
#define PARSUM_UNDER_TSAN 0
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PARSUM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PARSUM_UNDER_ASAN 1
#endif
#endif
#ifndef PARSUM_UNDER_ASAN
#define PARSUM_UNDER_ASAN 0
#endif

namespace parsum {
namespace {

// ---- a backend that fails or multiplexes on request ----------------------

// Opens succeed with made-up descriptors unless `fail` names an error for
// them; every read of a group advances its counts by `step` per member and
// its times by `enabled_step` and `running_step`.
class fake_backend : public event_backend {
 public:
  std::function<int(const perf_event_attr&, int pid, int cpu, int group_fd)>
      fail = [](const perf_event_attr&, int, int, int) { return 0; };
  std::uint64_t step = 1000;
  std::uint64_t enabled_step = 100;
  std::uint64_t running_step = 100;
  int opened = 0;
  int closed = 0;
  int inherited = 0;        // opened with attr.inherit
  int opened_on_self = 0;   // pid 0: by the thread to be counted
  std::set<int> attached;   // the pids above 0 opened for

  // Locked: in the hook mode the workers open, read and close too.
  int open(const perf_event_attr& attr, int pid, int cpu,
           int group_fd) override {
    if (const int error = fail(attr, pid, cpu, group_fd); error != 0) {
      return -error;
    }
    const std::lock_guard lock(mutex_);
    ++opened;
    inherited += attr.inherit ? 1 : 0;
    opened_on_self += pid == 0 ? 1 : 0;
    if (pid > 0) attached.insert(pid);
    const int fd = next_fd_++;
    members_[group_fd < 0 ? fd : group_fd] += 1;
    return fd;
  }
  bool read_group(int leader, std::span<std::uint64_t> words) override {
    const std::lock_guard lock(mutex_);
    state& s = reads_[leader];
    s.enabled += enabled_step;
    s.running += running_step;
    s.count += step;
    words[0] = static_cast<std::uint64_t>(members_[leader]);
    words[1] = s.enabled;
    words[2] = s.running;
    for (std::size_t i = 3; i < words.size(); ++i) words[i] = s.count;
    return true;
  }
  void close(int) override {
    const std::lock_guard lock(mutex_);
    ++closed;
  }
  void forget_opens() {
    const std::lock_guard lock(mutex_);
    opened = closed = inherited = opened_on_self = 0;
    attached.clear();
  }

 private:
  struct state {
    std::uint64_t enabled = 0, running = 0, count = 0;
  };
  std::mutex mutex_;
  int next_fd_ = 100;
  std::map<int, int> members_;
  std::map<int, state> reads_;
};

bool hardware(const perf_event_attr& a) {
  return a.type == PERF_TYPE_HARDWARE || a.type == PERF_TYPE_HW_CACHE ||
         a.type == PERF_TYPE_RAW;
}

counter_request default_request(count_scope scope = count_scope::thread) {
  counter_request r;
  r.on = true;
  r.scope = scope;
  return r;
}

bool has_note(const counter_setup& s, const std::string& part) {
  for (const std::string& n : s.notes) {
    if (n.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string all_notes(const counter_setup& s) {
  std::string text;
  for (const std::string& n : s.notes) text += n + " | ";
  return text;
}

// ---- degradation: every bad case gives its line and runs on --------------

struct bad_case {
  const char* name;
  std::function<int(const perf_event_attr&, int, int, int)> fail;
  count_scope scope;
  bool counting;            // something is still counted
  bool hardware_counted;    // any hardware event survives
  const char* line;         // part of the one line it gives
  count_scope scope_used;
};

void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

class CounterDegradation : public testing::TestWithParam<bad_case> {};

TEST_P(CounterDegradation, GivesItsLineAndCountsWhatItCan) {
  const bad_case& c = GetParam();
  fake_backend backend;
  backend.fail = c.fail;
  const std::vector<int> cpus{0, 1};
  const counter_setup setup =
      set_up_counters(default_request(c.scope), cpus, backend);
  EXPECT_EQ(setup.counting, c.counting) << all_notes(setup);
  EXPECT_TRUE(has_note(setup, c.line)) << all_notes(setup);
  bool any_hw = false;
  for (const counter_event& e : setup.events) any_hw = any_hw || e.hardware;
  EXPECT_EQ(any_hw, c.hardware_counted) << all_notes(setup);
  if (c.counting) {
    EXPECT_EQ(setup.scope, c.scope_used);
  }
  // Every descriptor a probe opened was closed again.
  EXPECT_EQ(backend.opened, backend.closed);
}

INSTANTIATE_TEST_SUITE_P(
    BadCases, CounterDegradation,
    testing::Values(
        bad_case{"NoPmu",
                 [](const perf_event_attr& a, int, int, int) {
                   return hardware(a) ? ENOENT : 0;
                 },
                 count_scope::thread, true, false, "no hardware counters here",
                 count_scope::thread},
        bad_case{"ParanoidDeniesAll",
                 [](const perf_event_attr&, int, int, int) { return EACCES; },
                 count_scope::thread, false, false, "perf_event_paranoid is",
                 count_scope::thread},
        bad_case{"ParanoidAllowsUserModeOnly",
                 [](const perf_event_attr& a, int, int, int) {
                   return a.exclude_kernel ? 0 : EACCES;
                 },
                 count_scope::thread, true, true, "only user-mode events",
                 count_scope::thread},
        bad_case{"SyscallDenied",
                 [](const perf_event_attr&, int, int, int) { return ENOSYS; },
                 count_scope::thread, false, false,
                 "perf_event_open is not available", count_scope::thread},
        bad_case{"MoreEventsThanCounters",
                 // A group may hold two hardware events.
                 [](const perf_event_attr& a, int, int, int group) {
                   static thread_local int in_group = 0;
                   if (!hardware(a)) return 0;
                   in_group = group < 0 ? 1 : in_group + 1;
                   return in_group > 2 ? EINVAL : 0;
                 },
                 count_scope::thread, true, true, "multiplexes them",
                 count_scope::thread},
        bad_case{"CpuScopeRefused",
                 [](const perf_event_attr&, int pid, int, int) {
                   return pid == -1 ? EACCES : 0;
                 },
                 count_scope::cpu, true, true, "counting per thread instead",
                 count_scope::thread}),
    [](const testing::TestParamInfo<bad_case>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(CounterSetup, AFamilyWithoutATransfersEntrySaysSo) {
  fake_backend backend;
  const counter_setup setup = set_up_counters(default_request(), {}, backend);
  if (!setup.transfer_family.empty()) {
    GTEST_SKIP() << "this CPU has a transfers entry: " << setup.transfer_family;
  }
  EXPECT_TRUE(has_note(setup, "transfers from other cores are not counted"))
      << all_notes(setup);
  EXPECT_TRUE(setup.transfer_events.empty());
}

TEST(CounterSetup, NothingIsOpenedWhenCountingIsOff) {
  fake_backend backend;
  const counter_setup setup = set_up_counters({}, {}, backend);
  EXPECT_FALSE(setup.counting);
  EXPECT_TRUE(setup.notes.empty());
  EXPECT_EQ(backend.opened, 0);
}

// ---- an explicit list: what it named and did not get -----------------------

// Catches an explicit --counters list measured without the events it named
// and said only in notes, which a script reads as a good run: every name
// not counted is in `missing`, in the list's order, and in one warning,
// whether none, some or all of the list is counted; the default set, which
// names nothing, never warns.
struct list_case {
  const char* name;
  std::function<int(const perf_event_attr&, int, int, int)> fail;
  std::vector<std::string> names;
  std::vector<std::string> missing;
  bool counting;
  const char* says;  // in the warning; "" for none
};

void PrintTo(const list_case& c, std::ostream* os) { *os << c.name; }

class CounterList : public testing::TestWithParam<list_case> {};

TEST_P(CounterList, EachNamedEventNotCountedIsWarnedOf) {
  const list_case& c = GetParam();
  fake_backend backend;
  backend.fail = c.fail;
  counter_request r = default_request();
  r.names = c.names;
  const counter_setup setup = set_up_counters(r, {}, backend);
  EXPECT_EQ(setup.missing, c.missing) << all_notes(setup);
  EXPECT_EQ(setup.counting, c.counting) << all_notes(setup);
  const std::string warning = missing_events_warning(setup);
  if (std::string(c.says).empty()) {
    EXPECT_EQ(warning, "");
  } else {
    EXPECT_NE(warning.find(c.says), std::string::npos) << warning;
    EXPECT_EQ(warning.find('\n'), std::string::npos) << "one line";
  }
}

const auto no_pmu = [](const perf_event_attr& a, int, int, int) {
  return hardware(a) ? ENOENT : 0;
};

INSTANTIATE_TEST_SUITE_P(
    Lists, CounterList,
    testing::Values(
        list_case{"NoPmuNoneCounted", no_pmu, {"instructions", "cycles"},
                  {"instructions", "cycles"}, false,
                  "2 events asked for cannot be counted here: instructions, "
                  "cycles (the notes say why); the run measures times only"},
        list_case{"NoPmuSomeCounted", no_pmu, {"instructions", "task-clock"},
                  {"instructions"}, true,
                  "1 event asked for cannot be counted here: instructions "
                  "(the notes say why); the figures that need them are absent"},
        list_case{"SyscallDenied",
                  [](const perf_event_attr&, int, int, int) { return ENOSYS; },
                  {"task-clock", "cycles"}, {"task-clock", "cycles"}, false,
                  "task-clock, cycles"},
        list_case{"EveryOneOpens",
                  [](const perf_event_attr&, int, int, int) { return 0; },
                  {"instructions", "cycles"}, {}, true, ""},
        list_case{"DefaultSetOnNoPmu", no_pmu, {}, {}, true, ""}),
    [](const testing::TestParamInfo<list_case>& p) {
      return std::string(p.param.name);
    });

// ---- reading: scaled, marked, absent ---------------------------------------

counter_setup setup_with(fake_backend& backend, std::vector<std::string> names) {
  counter_request r = default_request();
  r.names = std::move(names);
  return set_up_counters(r, {}, backend);
}

TEST(CountingWindow, MultiplexedCountsAreScaledByEnabledOverRunningAndMarked) {
  fake_backend backend;
  const counter_setup setup =
      setup_with(backend, {"cycles", "instructions", "context-switches"});
  ASSERT_TRUE(setup.counting);
  backend.running_step = 25;  // a quarter of the enabled time
  counting_window window(setup, {}, backend);
  ASSERT_TRUE(window.open());
  window.start();
  const window_counts counts = window.stop();
  for (std::size_t e = 0; e < setup.events.size(); ++e) {
    const event_count& c = counts.events[e];
    ASSERT_TRUE(c.valid) << setup.events[e].name;
    EXPECT_TRUE(c.scaled) << setup.events[e].name;
    EXPECT_DOUBLE_EQ(c.value, 4.0 * 1000 * counts.targets)
        << setup.events[e].name;
  }
}

TEST(CountingWindow, AGroupThatNeverGotACounterIsAbsentNotZero) {
  fake_backend backend;
  const counter_setup setup = setup_with(backend, {"cycles", "page-faults"});
  ASSERT_TRUE(setup.counting);
  backend.running_step = 0;
  counting_window window(setup, {}, backend);
  ASSERT_TRUE(window.open());
  window.start();
  const window_counts counts = window.stop();
  for (const event_count& c : counts.events) {
    EXPECT_FALSE(c.valid);
    EXPECT_EQ(c.value, 0.0);
  }
  const std::vector<counted_round> rounds{{counts, 1e-3}};
  const std::vector<double> timed{1e-3};
  const counter_figures f = figures_from_rounds(setup, rounds, timed, 1, 4096);
  EXPECT_FALSE(metric_figure(f, "page_faults_per_call").valid);
  EXPECT_FALSE(metric_figure(f, "ipc").valid);
}

// ---- workers: inherited, or counted by their own hook ----------------------

struct worker_case {
  const char* name;
  kernel_fn kernel;
  worker_attach workers;
  std::uint32_t new_threads;  // of a budget of 3: the caller may be worker 0
};

void PrintTo(const worker_case& c, std::ostream* os) { *os << c.name; }

class CountingWorkers : public testing::TestWithParam<worker_case> {};

// Catches a hooked worker counted twice (the caller as worker 0), not at
// all, or left with an open descriptor; and an inherited counter in the
// mode that promises none.
TEST_P(CountingWorkers, EachThreadOfTheCallIsCountedOnce) {
  const worker_case& c = GetParam();
  fake_backend backend;
  counter_request r = default_request();
  r.names = {"cycles", "instructions", "context-switches"};
  r.workers = c.workers;
  const counter_setup setup = set_up_counters(r, {}, backend);
  ASSERT_TRUE(setup.counting);
  const std::size_t fds_per_target = setup.events.size();
  constexpr std::uint64_t kElements = 4099;
  std::vector<std::uint32_t> data(kElements, 1);
  const std::uint32_t budget = get_num_threads();
  set_num_threads(3);
  backend.forget_opens();
  window_counts counts;
  {
    counting_window window(setup, {}, backend);
    ASSERT_TRUE(window.open());
    window.start();
    EXPECT_EQ(c.kernel(data.data(), kElements), kElements);
    counts = window.stop();
  }
  set_num_threads(budget);
  const bool hook = c.workers == worker_attach::hook;
  EXPECT_EQ(backend.inherited, hook ? 0 : backend.opened);
  EXPECT_EQ(backend.opened_on_self,
            hook ? static_cast<int>(c.new_threads * fds_per_target) : 0);
  EXPECT_EQ(backend.opened, backend.closed) << "a descriptor was left open";
  // Every target adds one step per event between its two reads.
  const std::size_t listed = backend.attached.size();
  EXPECT_EQ(counts.targets, listed + (hook ? c.new_threads : 0));
  for (std::size_t e = 0; e < counts.events.size(); ++e) {
    ASSERT_TRUE(counts.events[e].valid) << setup.events[e].name;
    EXPECT_EQ(counts.events[e].value, 1000.0 * counts.targets)
        << setup.events[e].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, CountingWorkers,
    testing::Values(
        worker_case{"LocCppInherited", sum_loc_cpp, worker_attach::inherit, 3},
        worker_case{"LocCppHooked", sum_loc_cpp, worker_attach::hook, 3},
        worker_case{"MutexCallerIsWorkerZeroHooked", sum_cpp_mtx,
                    worker_attach::hook, 2},
        worker_case{"BarrierCallerIsWorkerZeroHooked", sum_cpp_bar,
                    worker_attach::hook, 2}),
    [](const testing::TestParamInfo<worker_case>& p) {
      return std::string(p.param.name);
    });

// ---- the real counters ------------------------------------------------------

counter_setup real_setup(std::vector<std::string> names,
                         count_scope scope = count_scope::thread) {
  counter_request r = default_request(scope);
  r.names = std::move(names);
  return set_up_counters(r, {}, system_event_backend());
}

std::size_t event_index(const counter_setup& s, const std::string& name) {
  for (std::size_t e = 0; e < s.events.size(); ++e) {
    if (s.events[e].name == name) return e;
  }
  return s.events.size();
}

// The count of `name` over fn(), or -1 when it cannot be counted.
//
// The window counts every thread of the process, so it opens, as the
// sweep's does, only once no other thread runs: an OpenMP team of an
// earlier test still spinning in its block time would be counted with
// fn(). With clang's libomp (the TSan stage) that spin lasts 200 ms, and
// three such workers added 4e7-6e7 instructions to the TBB case of the
// attribution test below (task-clock per thread showed the earlier
// test's team busy inside the window).
double counted(const counter_setup& setup, const std::string& name,
               const std::function<void()>& fn) {
  const std::size_t e = event_index(setup, name);
  if (e == setup.events.size()) return -1.0;
  wait_until_quiet();
  counting_window window(setup, {}, system_event_backend());
  if (!window.open()) return -1.0;
  window.start();
  fn();
  const window_counts counts = window.stop();
  return counts.events[e].valid ? counts.events[e].value : -1.0;
}

// Whether the setup's notes say that perf_event_open itself was refused
// (perf_event_paranoid, a seccomp filter): the PMU may be there and still
// be out of reach, which is no fault of the counting layer.
bool refused(const counter_setup& s) {
  return has_note(s, "perf_event_open is") ||
         has_note(s, "perf_event_paranoid is");
}

// A hardware test skips, saying why, where the machine has no counters; on
// a machine whose kernel registered a core PMU it fails instead, so that it
// never passes by skipping where the hardware is.
#define SKIP_UNLESS_COUNTED(setup, name)                                     \
  do {                                                                       \
    if (event_index(setup, name) == (setup).events.size()) {                 \
      if (core_pmu_registered() && !refused(setup)) {                        \
        FAIL() << "the kernel registered a core PMU, yet " << (name)         \
               << " cannot be counted: " << all_notes(setup);                \
      }                                                                      \
      GTEST_SKIP() << (name) << " cannot be counted here (a hardware event " \
                   << "needs a PMU): " << all_notes(setup);                  \
    }                                                                        \
  } while (0)

// The explicit list of the README's counters example on this machine's own
// counters: where the kernel registered a core PMU (and perf_event_open is
// allowed), both events open, none is missing, no warning, and a call of
// the sequential kernel counts instructions and cycles; elsewhere both are
// missing and the warning names them. It passes on both kinds of machine
// by checking what each must do, not by skipping.
TEST(CounterListHere, InstructionsAndCyclesCountWhereThePmuIs) {
  const counter_setup setup = real_setup({"instructions", "cycles"});
  if (!core_pmu_registered() || refused(setup)) {
    EXPECT_EQ(setup.missing,
              (std::vector<std::string>{"instructions", "cycles"}))
        << all_notes(setup);
    EXPECT_NE(missing_events_warning(setup).find("instructions, cycles"),
              std::string::npos);
    return;
  }
  EXPECT_TRUE(setup.missing.empty()) << all_notes(setup);
  EXPECT_EQ(missing_events_warning(setup), "");
  ASSERT_TRUE(setup.counting) << all_notes(setup);
  std::vector<std::uint32_t> data(1u << 16, 1);
  const auto call = [&] { sequential_kernel().fn(data.data(), data.size()); };
  EXPECT_GT(counted(setup, "instructions", call), 1e3) << all_notes(setup);
  EXPECT_GT(counted(setup, "cycles", call), 1e3) << all_notes(setup);
}

// Touches `pages` fresh 4 KiB pages: one minor fault each (huge pages are
// refused, so no fault maps more than one).
void fault_pages(std::size_t pages) {
  const std::size_t bytes = pages * 4096;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  madvise(p, bytes, MADV_NOHUGEPAGE);
  auto* bytes_p = static_cast<volatile char*>(p);
  for (std::size_t i = 0; i < bytes; i += 4096) bytes_p[i] = 1;
  munmap(p, bytes);
}

// Retires 2 * n + 1 instructions: "dec; jnz" per turn, and the mov.
void retire(std::uint64_t n) {
  asm volatile(
      "mov %0, %%rcx\n"
      "1: dec %%rcx\n"
      "jnz 1b\n"
      :
      : "r"(n)
      : "rcx", "cc");
}

enum class runtime { std_threads, openmp, tbb };

struct attribution_case {
  const char* name;
  runtime how;
  const char* event;
};

void PrintTo(const attribution_case& c, std::ostream* os) { *os << c.name; }

// Runs work(t) on `threads` threads of the runtime; the count must be
// T times one thread's, and it must come from more than the caller.
void run_on(runtime how, std::uint32_t threads,
            const std::function<void(std::uint32_t)>& work,
            std::set<std::thread::id>& ran_on) {
  std::mutex m;
  auto record = [&] {
    std::lock_guard lock(m);
    ran_on.insert(std::this_thread::get_id());
  };
  switch (how) {
    case runtime::std_threads: {
      std::vector<std::thread> pool;
      for (std::uint32_t t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
          record();
          work(t);
        });
      }
      for (std::thread& th : pool) th.join();
      break;
    }
    case runtime::openmp:
#pragma omp parallel num_threads(static_cast <int>(threads))
    {
      record();
      work(static_cast<std::uint32_t>(omp_get_thread_num()));
    }
      break;
    case runtime::tbb:
#if defined(PARSUM_HAVE_TBB)
    {
      tbb::task_arena arena(static_cast<int>(threads));
      arena.execute([&] {
        tbb::parallel_for(std::uint32_t{0}, threads, [&](std::uint32_t t) {
          record();
          work(t);
        });
      });
    }
#endif
      break;
  }
}

class CounterAttribution : public testing::TestWithParam<attribution_case> {};

TEST_P(CounterAttribution, EveryThreadOfTheCallIsCountedOnce) {
  const attribution_case& c = GetParam();
#if !defined(PARSUM_HAVE_TBB)
  if (c.how == runtime::tbb) GTEST_SKIP() << "built without TBB";
#endif
  const counter_setup setup = real_setup({c.event});
  SKIP_UNLESS_COUNTED(setup, c.event);
  constexpr std::uint32_t kThreads = 4;
  const bool faults = std::string(c.event) == "page-faults";
  constexpr std::size_t kPages = 2000;
  constexpr std::uint64_t kTurns = 20'000'000;
  auto work = [&](std::uint32_t) {
    if (faults) {
      fault_pages(kPages);
    } else {
      retire(kTurns);
    }
  };
  // The runtime's threads exist before the window opens, as in a sweep.
  std::set<std::thread::id> warm;
  run_on(c.how, kThreads, [](std::uint32_t) {}, warm);
  std::set<std::thread::id> ran_on;
  const double total = counted(setup, c.event, [&] {
    run_on(c.how, kThreads, work, ran_on);
  });
  ASSERT_GE(total, 0.0) << "the count could not be read";
#if PARSUM_UNDER_TSAN
  if (faults) {
    GTEST_SKIP() << "ThreadSanitizer's shadow memory takes page faults of "
                    "its own";
  }
#endif
  const double each = faults ? static_cast<double>(kPages)
                             : 2.0 * static_cast<double>(kTurns) + 1.0;
  double extra = 1.0;
#if PARSUM_UNDER_ASAN
  // AddressSanitizer touches a byte of shadow per eight bytes mapped: up to
  // one more page fault per eight pages, fewer where the shadow of reused
  // addresses is still there.
  if (faults) extra = 1.125;
#endif
  // A runtime's workers spin when their share ends before the others':
  // TBB's looking for more work, an OpenMP team's at the region's closing
  // barrier. On a loaded machine, or under TSan, whose every load is a
  // call, that added a quarter (TBB, 2.10e8 for 1.60e8) and a seventh
  // (OpenMP, 1.83e8) to the instructions the work retires. A thread
  // counted twice would still show as 2x; std::threads join, and spin not.
  if (c.how != runtime::std_threads && !faults) extra = 1.5;
  const double expected = kThreads * each;
  EXPECT_GE(total, 0.9 * expected) << "ran on " << ran_on.size() << " threads";
#if PARSUM_UNDER_TSAN
  // Under TSan on a loaded CI machine that spin once ran to 3.9 times the
  // work's instructions with TBB: no bound from above holds for a runtime
  // that spins there. The other builds run this same test with the bound.
  const bool bounded_above = c.how == runtime::std_threads;
#else
  const bool bounded_above = true;
#endif
  if (bounded_above) {
    EXPECT_LE(total, 1.1 * expected * extra)
        << "ran on " << ran_on.size() << " threads";
  }
  if (c.how != runtime::tbb) {
    EXPECT_EQ(ran_on.size(), kThreads);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runtimes, CounterAttribution,
    testing::Values(
        attribution_case{"StdThreadsPageFaults", runtime::std_threads,
                         "page-faults"},
        attribution_case{"OpenMpTeamPageFaults", runtime::openmp, "page-faults"},
        attribution_case{"TbbWorkersPageFaults", runtime::tbb, "page-faults"},
        attribution_case{"StdThreadsInstructions", runtime::std_threads,
                         "instructions"},
        attribution_case{"OpenMpTeamInstructions", runtime::openmp,
                         "instructions"},
        attribution_case{"TbbWorkersInstructions", runtime::tbb,
                         "instructions"}),
    [](const testing::TestParamInfo<attribution_case>& param_info) {
      return std::string(param_info.param.name);
    });

// The hook mode on this machine's own perf_event_open: a thread-library
// kernel's new workers open, read and close their counters themselves.
TEST(CounterAttribution, HookedWorkersOfAKernelCountThemselves) {
  counter_request r = default_request();
  r.names = {"task-clock"};
  r.workers = worker_attach::hook;
  const counter_setup setup =
      set_up_counters(r, {}, system_event_backend());
  SKIP_UNLESS_COUNTED(setup, "task-clock");
  std::vector<std::uint32_t> data((1u << 16) + 3, 1);
  const std::uint32_t budget = get_num_threads();
  set_num_threads(3);
  wait_until_quiet();
  const std::size_t listed = process_thread_ids().size();
  counting_window window(setup, {}, system_event_backend());
  ASSERT_TRUE(window.open());
  window.start();
  EXPECT_EQ(sum_loc_cpp(data.data(), data.size()), data.size());
  const window_counts counts = window.stop();
  set_num_threads(budget);
  // The threads listed at open (some may have ended since), and the three
  // workers, each once.
  EXPECT_LE(counts.targets, listed + 3);
  EXPECT_GE(counts.targets, 1u + 3u);
  ASSERT_TRUE(counts.events[0].valid);
  EXPECT_GT(counts.events[0].value, 0.0);
}

TEST(CounterKnownAnswers, ASleepingWorkerShowsContextSwitches) {
  const counter_setup setup = real_setup({"context-switches"});
  SKIP_UNLESS_COUNTED(setup, "context-switches");
  constexpr int kSleeps = 10;
  const double switches = counted(setup, "context-switches", [] {
    std::thread([] {
      for (int i = 0; i < kSleeps; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }).join();
  });
  EXPECT_GE(switches, kSleeps);
}

// The bytes of the widest integer vector this build targets, as the kernels'
// loop uses it: AVX-512F's 64, AVX2's 32, and otherwise SSE2's 16 (AVX
// without AVX2 has no 32-byte integer add).
std::size_t target_vector_bytes() {
  const std::string ext = compiled_vector_extension();
  if (ext == "AVX-512F") return 64;
  if (ext == "AVX2") return 32;
  return 16;
}

// The fewest instructions `sum` retired over data[0, n) in a few windows:
// an interrupt adds the kernel's instructions to a window, never removes any.
double fewest_instructions(const counter_setup& setup,
                           const std::vector<std::uint32_t>& data,
                           std::size_t n) {
  double fewest = -1.0;
  for (int attempt = 0; attempt < 7; ++attempt) {
    std::uint32_t total = 0;
    const double counted_now = counted(setup, "instructions", [&] {
      total = sum(data.data(), n);
    });
    EXPECT_EQ(total, n);
    if (counted_now >= 0.0 && (fewest < 0.0 || counted_now < fewest)) {
      fewest = counted_now;
    }
  }
  return fewest;
}

TEST(CounterKnownAnswers, SequentialSumRetiresOneOrTwoInstructionsPerVector) {
#if defined(PARSUM_SANITIZED)
  GTEST_SKIP() << "a sanitizer's checks add instructions to the loop";
#endif
  const counter_setup setup = real_setup({"instructions"});
  SKIP_UNLESS_COUNTED(setup, "instructions");
  // Two sizes with the same remainder: the call, the reduction of the
  // accumulators and the scalar tail cancel in the difference, which is
  // the vector loop alone over kMore elements. Per vector of the build's
  // width it loads and adds (one instruction where the load folds into
  // the add, two where it does not) and shares the loop's increment,
  // compare and branch with the other vectors of an iteration: at least
  // one and at most three instructions per vector. g++'s SSE2 loop retires
  // 11 per 4 vectors, its AVX-512 loop 7 per 4: a build that lost its
  // vector width, or a scalar loop, falls outside.
  constexpr std::size_t kFew = (1u << 14) + 3;
  constexpr std::size_t kMore = 1u << 20;
  std::vector<std::uint32_t> data(kFew + kMore, 1);
  const double few = fewest_instructions(setup, data, kFew);
  const double more = fewest_instructions(setup, data, kFew + kMore);
  ASSERT_GE(few, 0.0) << "the count could not be read";
  ASSERT_GE(more, 0.0) << "the count could not be read";
  const double lanes =
      static_cast<double>(target_vector_bytes() / sizeof(std::uint32_t));
  const double per_vector = (more - few) / (static_cast<double>(kMore) / lanes);
  EXPECT_GE(per_vector, 1.0) << compiled_vector_extension();
  EXPECT_LE(per_vector, 3.0) << compiled_vector_extension();
}

// Two CPUs of this process on different physical cores (siblings of one
// core share its L1, so no line would move between them); empty if none.
// Each CPU's idle jiffies from /proc/stat (its 4th column); empty where
// the file cannot be read.
std::map<int, std::uint64_t> idle_jiffies() {
  std::map<int, std::uint64_t> idle;
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    int cpu = 0;
    unsigned long long user = 0, nice = 0, system = 0, rest = 0;
    if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu", &cpu, &user,
                    &nice, &system, &rest) == 5) {
      idle[cpu] = rest;
    }
  }
  return idle;
}

// Two CPUs on different physical cores, the idlest of this process's over
// a tenth of a second: in a parallel test run the first two CPUs are as
// busy as any, and a thread taken off its CPU by another test comes back
// to a cache the other one emptied, whose refills the transfer event
// counts (the padded slots' count grew eightfold so, at a load of 18).
std::vector<int> two_cores() {
  const std::vector<cpu_info> cpus = read_topology();
  const std::map<int, std::uint64_t> before = idle_jiffies();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::map<int, std::uint64_t> after = idle_jiffies();
  std::vector<cpu_info> order = cpus;
  auto idled = [&](int cpu) -> std::uint64_t {
    const auto a = after.find(cpu), b = before.find(cpu);
    return a == after.end() || b == before.end() ? 0 : a->second - b->second;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](const cpu_info& x, const cpu_info& y) {
                     return idled(x.cpu) > idled(y.cpu);
                   });
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (order[i].core != order[0].core) return {order[0].cpu, order[i].cpu};
  }
  return {};
}

// Two threads, pinned to `cpus`, each incrementing its own byte `turns`
// times; the bytes are `distance` apart. The threads meet after every
// chunk of increments, so that their loops overlap even on a loaded
// machine: there the scheduler can run one thread's whole loop while the
// other waits for its CPU, and a shared line then moves no more than a
// padded one (0.001 transfers an increment seen at a load of 30, against
// about 0.1 overlapped). A thread taken off its CPU now holds the other
// back for at most one chunk. The meeting's own line moves a few times a
// chunk in both runs alike: some thousands in all, against the padded
// run's own.
void ping_pong(std::span<const int> cpus, std::size_t distance,
               std::uint64_t turns) {
  constexpr std::uint64_t kChunk = 100'000;
  alignas(256) static volatile unsigned char bytes[256];
  alignas(64) std::atomic<std::uint64_t> arrived{0};
  auto bump = [&](int cpu, volatile unsigned char* b) {
    pin_calling_thread(cpu);
    std::uint64_t meeting = 0;
    for (std::uint64_t done = 0; done < turns; done += kChunk) {
      // Both arrive at meeting m once each: 2m + 2 arrivals in all.
      arrived.fetch_add(1);
      ++meeting;
      while (arrived.load() < 2 * meeting) {
      }
      const std::uint64_t n = std::min(kChunk, turns - done);
      for (std::uint64_t i = 0; i < n; ++i) *b = static_cast<unsigned char>(*b + 1);
    }
  };
  std::thread a(bump, cpus[0], &bytes[0]);
  std::thread b(bump, cpus[1], &bytes[distance]);
  a.join();
  b.join();
}

TEST(CounterKnownAnswers, FalseSharingMovesTheLineManyTimesMoreThanPaddedSlots) {
  const counter_setup setup = real_setup({std::string(kTransfersName)});
  if (setup.transfer_events.empty()) {
    // Where the family table knows this CPU and the PMU is there, the
    // transfers must open.
    if (core_pmu_registered() && !refused(setup) &&
        transfer_recipe_for(detected_core_pmu().name) != nullptr) {
      FAIL() << "the family table has an entry for this CPU, yet transfers "
                "cannot be counted: "
             << all_notes(setup);
    }
    GTEST_SKIP() << "transfers cannot be counted here (they need a PMU and "
                    "a family table entry): "
                 << all_notes(setup);
  }
  std::vector<int> cpus = two_cores();
  if (cpus.size() < 2) GTEST_SKIP() << "this process has one core";
  // 20 million increments a thread: the fixed transfers of starting two
  // threads (a few thousand) are then a small part of the padded count.
  constexpr std::uint64_t kTurns = 20'000'000;
  auto transfers = [&](std::size_t distance) {
    counting_window window(setup, {}, system_event_backend());
    if (!window.open()) return -1.0;
    window.start();
    ping_pong(cpus, distance, kTurns);
    const window_counts counts = window.stop();
    double total = 0;
    for (const std::size_t e : setup.transfer_events) {
      if (!counts.events[e].valid) return -1.0;
      total += counts.events[e].value;
    }
    return total / (2.0 * kTurns);
  };
  // Load only ever lowers the shared count (less overlap), so the best of
  // a few tries is the one that shows the hardware.
  double shared = 0, padded = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) cpus = two_cores();  // the idlest now
    shared = transfers(1);
    padded = transfers(128);
    ASSERT_GE(shared, 0.0);
    ASSERT_GE(padded, 0.0);
    if (shared >= 5.0 * std::max(padded, 1e-9)) break;
  }
  // Not one transfer per increment: a core keeps the line for many
  // increments before the other takes it back. Pinned and started
  // together, an AMD Zen 4 guest showed 10-26x by event (18.6x for the
  // demand fills this table sums); 5x leaves room for a loaded machine,
  // while loops that do not overlap show about 1x.
  EXPECT_GE(shared, 5.0 * std::max(padded, 1e-9))
      << "shared " << shared << " padded " << padded << " per increment";
}

#if defined(PARSUM_HAVE_LIBPFM)
// Exits 0 when libpfm4, taking `pmu` for this CPU's, detects it and encodes
// every event of its entry; otherwise 1 after naming what failed.
[[noreturn]] void encode_under_forced_pmu(const transfer_recipe& r) {
  setenv("LIBPFM_FORCE_PMU", std::string(r.pmu).c_str(), 1);
  restart_named_events();
  if (detected_core_pmu().name != r.pmu) {
    std::fprintf(stderr, "detected %s\n", detected_core_pmu().name.c_str());
    std::_Exit(1);
  }
  std::vector<std::string_view> names(r.events.begin(), r.events.end());
  if (!r.l3_misses.empty()) names.push_back(r.l3_misses);
  for (const std::string_view name : names) {
    std::string why;
    if (!encode_named_event(name, why)) {
      std::fprintf(stderr, "%s: %s\n", std::string(name).c_str(), why.c_str());
      std::_Exit(1);
    }
  }
  std::_Exit(0);
}

// The table is only useful if libpfm4 encodes every entry (transfers and
// the L3 stand-in) for the CPU it names. LIBPFM_FORCE_PMU makes libpfm4
// take that CPU for this one, once per process: each entry is tried in a
// child of its own.
TEST(TransferRecipes, EveryEntryEncodesOnItsOwnPmu) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const transfer_recipe& r : transfer_recipes()) {
    EXPECT_EXIT(encode_under_forced_pmu(r), testing::ExitedWithCode(0), "")
        << r.pmu;
  }
}

// Exits 0 when, with libpfm4 taking `pmu` for this CPU's and a kernel that
// has every event but the generic last-level one (as on AMD), the setup
// gives the line `line` and counts LLC-load-misses exactly when
// `counted`; otherwise 1 after saying what it got.
[[noreturn]] void llc_under_forced_pmu(const char* pmu, bool counted,
                                       const char* line) {
  setenv("LIBPFM_FORCE_PMU", pmu, 1);
  restart_named_events();
  fake_backend backend;
  backend.fail = [](const perf_event_attr& a, int, int, int) {
    return a.type == PERF_TYPE_HW_CACHE &&
                   (a.config & 0xff) == PERF_COUNT_HW_CACHE_LL
               ? ENOENT
               : 0;
  };
  const counter_setup setup = set_up_counters(default_request(), {}, backend);
  const bool has = event_index(setup, "LLC-load-misses") != setup.events.size();
  if (has != counted || !has_note(setup, line) ||
      has_note(setup, "No such file")) {
    std::fprintf(stderr, "counted %d: %s\n", has ? 1 : 0,
                 all_notes(setup).c_str());
    std::_Exit(1);
  }
  std::_Exit(0);
}

// Catches AMD's missing generic L3 event left as a strerror line ("No such
// file or directory"), and the family's own event not taken where the
// table has one.
TEST(CounterSetup, AMissingGenericL3EventIsTheFamilysOwnOrOnePlainLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(llc_under_forced_pmu("amd64_fam19h_zen4", true,
                                   "counted as ANY_DATA_CACHE_FILLS"),
              testing::ExitedWithCode(0), "");
  EXPECT_EXIT(llc_under_forced_pmu("skl", false,
                                   "LLC-load-misses is not available on this "
                                   "CPU"),
              testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace parsum

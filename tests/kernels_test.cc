// Catches a kernel that loses, repeats or overruns elements: an off-by-one
// at a block or stride boundary, a worker with an empty block that writes
// garbage, a partial combined twice, a slot table too small for the team,
// a 64-bit accumulator truncated in the wrong place. Every kernel the sweep
// runs, and both read references, go over a table of sizes around the
// thread count, on data whose partial sums wrap, against a sum computed
// independently in 64 bits. The TBB kernels are also checked for running
// more threads at once than the budget, or outside their arena, and for
// leaving a worker on a CPU of an earlier placement; and, in a process
// started on fewer CPUs than the budget, for asking TBB for more threads
// than it gives (its warning on stderr) or a thread limit that misses it.

#include "parsum/kernels/kernels.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "parsum/kernels/production.h"
#include "parsum/kernels/read_reference.h"
#include "parsum/work/data_set.h"
#include "parsum/work/thread_budget.h"
#include "parsum/work/worker_placement.h"

#if defined(PARSUM_HAVE_TBB)
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <atomic>
#include <chrono>
#include <execution>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#endif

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

const char* size_kind_name(size_kind kind) {
  static const char* const kinds[] = {"zero", "one",     "below_t",
                                      "at_t", "above_t", "large_odd"};
  return kinds[static_cast<int>(kind)];
}

// A kernel by its name in the table, which the test asks for its function.
using kernel_case = std::tuple<std::string_view, std::uint32_t, size_kind>;

std::vector<std::string_view> sweep_kernel_names() {
  std::vector<std::string_view> names;
  for (const named_kernel& k : sweep_kernels()) names.push_back(k.name);
  return names;
}

// gtest finds this through size_kind, one of the tuple's types: the size as
// the count it comes to.
void PrintTo(const kernel_case& c, std::ostream* os) {
  const auto [name, budget, kind] = c;
  *os << name << ", budget " << budget << ", " << element_count(kind, budget)
      << " elements (" << size_kind_name(kind) << ")";
}

std::string kernel_case_name(const testing::TestParamInfo<kernel_case>& p) {
  return std::string(std::get<0>(p.param)) + "_T" +
         std::to_string(std::get<1>(p.param)) + "_" +
         size_kind_name(std::get<2>(p.param));
}

class EveryKernel : public testing::TestWithParam<kernel_case> {
 protected:
  void TearDown() override { set_num_threads(get_max_threads()); }
};

TEST_P(EveryKernel, MatchesTheIndependentSum) {
  const auto [name, budget, kind] = GetParam();
  const named_kernel* found = find_kernel(name, sweep_kernels());
  ASSERT_NE(found, nullptr) << name;
  const named_kernel& kernel = *found;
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
    testing::Combine(testing::ValuesIn(sweep_kernel_names()),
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

// The fixed program's seven open the table; the sweep runs every kernel
// this build has, in the table's order, and one it lacks says why.
TEST(KernelTable, TheSweepRunsTheSevenFirstThenTheOthersThisBuildHas) {
  std::vector<std::string_view> names;
  for (const named_kernel& k : sweep_kernels()) names.push_back(k.name);
  std::vector<std::string_view> expected;
  for (const named_kernel& k : kernel_catalogue()) {
    if (k.fn != nullptr) expected.push_back(k.name);
  }
  EXPECT_EQ(names, expected);
  for (std::size_t i = 0; i < all_kernels().size(); ++i) {
    EXPECT_EQ(kernel_catalogue()[i].name, all_kernels()[i].name);
    EXPECT_TRUE(kernel_catalogue()[i].in_parsum);
  }
  for (const named_kernel& k : kernel_catalogue()) {
    EXPECT_EQ(k.fn == nullptr, !k.absent_because.empty()) << k.name;
    EXPECT_EQ(find_kernel(k.name), &k) << "a name given twice: " << k.name;
#if !defined(PARSUM_HAVE_TBB)
    if (k.fn == nullptr) {
      EXPECT_NE(k.absent_because.find("TBB"), std::string_view::npos);
    }
#endif
  }
  // One sequential baseline, the seven's first.
  EXPECT_EQ(std::count_if(kernel_catalogue().begin(), kernel_catalogue().end(),
                          [](const named_kernel& k) { return k.sequential; }),
            1);
  EXPECT_EQ(sequential_kernel().name, all_kernels().front().name);
  EXPECT_TRUE(sequential_kernel().sequential);
  for (const char* production : {"omp_simd", "std_reduce", "tbb_reduce"}) {
    EXPECT_NE(find_kernel(production), nullptr) << production;
  }
}

// find_kernel takes the name as spelled, in the list it is given.
TEST(KernelTable, FindKernelMatchesTheExactNameInTheListGiven) {
  EXPECT_EQ(find_kernel("sum_par")->fn, sum_par);
  EXPECT_EQ(find_kernel("sum_pa"), nullptr);
  EXPECT_EQ(find_kernel("SUM_PAR"), nullptr);
  EXPECT_EQ(find_kernel(""), nullptr);
  const named_kernel only[] = {{"sum", sum}};
  EXPECT_EQ(find_kernel("sum", only), &only[0]);
  EXPECT_EQ(find_kernel("sum_par", only), nullptr);
}

// A lesson that found its kernels in the wrong rows (a kernel both studied
// and the reference, two references, a lesson with nobody to study) would
// compare the wrong pair or none.
TEST(KernelTable, EachLessonStudiesSomeKernelsAgainstAtMostOneOther) {
  for (const lesson l : {lesson::memory_bound, lesson::false_sharing,
                         lesson::round_robin, lesson::thread_start,
                         lesson::barrier, lesson::combining,
                         lesson::production, lesson::cache_levels}) {
    const int id = static_cast<int>(l);
    const std::vector<const named_kernel*> studied = kernels_studied_in(l);
    EXPECT_FALSE(studied.empty()) << "lesson " << id;
    int references = 0;
    for (const named_kernel& k : kernel_catalogue()) {
      references += k.reference_in.contains(l) ? 1 : 0;
      EXPECT_FALSE(k.studied_in.contains(l) && k.reference_in.contains(l))
          << k.name << ", lesson " << id;
    }
    EXPECT_LE(references, 1) << "lesson " << id;
    if (const named_kernel* r = reference_kernel_of(l)) {
      EXPECT_TRUE(r->reference_in.contains(l)) << r->name;
    }
  }
  // The lessons the findings state against a reference have one.
  for (const lesson l : {lesson::false_sharing, lesson::round_robin,
                         lesson::thread_start, lesson::barrier,
                         lesson::combining, lesson::production}) {
    EXPECT_NE(reference_kernel_of(l), nullptr) << static_cast<int>(l);
  }
  // The sequential read of the cache levels is the baseline's.
  ASSERT_EQ(kernels_studied_in(lesson::cache_levels).size(), 1u);
  EXPECT_TRUE(kernels_studied_in(lesson::cache_levels).front()->sequential);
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

// Sizes around the 1 MiB chunk of the dynamic reference, and for the static
// one a count below the team size (threads with empty blocks) and odd
// counts that leave some blocks one element longer.
TEST(ReadReference, BothSumLikeTheKernelsForAnyThreadCount) {
  for (const std::uint64_t count :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{4},
        std::uint64_t{262143}, std::uint64_t{262144}, std::uint64_t{1000003}}) {
    const std::vector<std::uint32_t> data = wrapping_data(count);
    for (const std::uint32_t threads : {1u, 2u, 5u}) {
      EXPECT_EQ(read_reference(data.data(), count, threads),
                reference_sum(data))
          << count << " elements, " << threads << " threads";
      EXPECT_EQ(read_reference_static(data.data(), count, threads),
                reference_sum(data))
          << "static, " << count << " elements, " << threads << " threads";
    }
  }
}

#if defined(PARSUM_HAVE_TBB)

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

// Where a thread ran a share of a parallel loop.
struct sighting {
  int slot;               // its slot in the arena
  int arena_size;         // the arena's concurrency
  std::vector<int> cpus;  // its affinity mask
};

// Called from inside a loop, as often as once per element: records the
// calling thread whenever it shows up in a slot it was not last seen in.
class loop_probe {
 public:
  void record() {
    thread_local std::uint64_t last_probe = 0;
    thread_local int last_slot = -1;
    const int slot = tbb::this_task_arena::current_thread_index();
    if (last_probe == id_ && last_slot == slot) return;
    last_probe = id_;
    last_slot = slot;
    sighting seen{slot, tbb::this_task_arena::max_concurrency(),
                  allowed_cpus()};
    const std::lock_guard<std::mutex> lock(mutex_);
    sightings_.push_back(std::move(seen));
  }

  // Read after the loop has ended.
  const std::vector<sighting>& sightings() const { return sightings_; }

 private:
  static inline std::atomic<std::uint64_t> next_id_{1};
  const std::uint64_t id_ = next_id_.fetch_add(1);
  std::mutex mutex_;
  std::vector<sighting> sightings_;
};

// Counts the workers that enter the calling thread's own (implicit) arena,
// where TBB work goes that no arena of the budget's size holds.
class callers_arena_watch final : public tbb::task_scheduler_observer {
 public:
  callers_arena_watch() { observe(true); }
  ~callers_arena_watch() override { observe(false); }
  void on_scheduler_entry(bool is_worker) override {
    if (is_worker) workers_.fetch_add(1);
  }
  int workers() const { return workers_.load(); }

 private:
  std::atomic<int> workers_{0};
};

std::vector<std::uint32_t> small_budgets() {
  std::vector<std::uint32_t> usable;
  for (const std::uint32_t b : {1u, 2u, 3u}) {
    if (b <= get_max_threads()) usable.push_back(b);
  }
  return usable;
}

class BudgetArena : public testing::TestWithParam<std::uint32_t> {
 protected:
  void TearDown() override {
    set_worker_cpus({});
    set_num_threads(get_max_threads());
  }
};

// Both loops the TBB kernels run, in the arena they run them in: every
// thread that takes a share sits in a slot below S of an arena of S, so no
// more than S work at once, S being T or, when TBB has fewer threads to
// give (a run on fewer CPUs), its limit. (Not at most S distinct threads: a
// worker can leave its slot to another within one call.)
TEST_P(BudgetArena, LoopsRunInAtMostTSlots) {
  const std::uint32_t t = GetParam();
  const int slots = static_cast<int>(tbb_threads_for(t));
  set_num_threads(t);
  const std::vector<std::uint32_t> data = wrapping_data(1 << 16);
  loop_probe reduce_probe;
  loop_probe tbb_probe;
  std::uint32_t reduced = 0;
  std::uint32_t tbb_total = 0;
  run_in_budget_arena([&] {
    // std_reduce's call with a recording operation; par, not par_unseq,
    // because the probe takes a lock. Both run the same TBB loop.
    reduced = std::reduce(std::execution::par, data.begin(), data.end(),
                          std::uint32_t{0},
                          [&reduce_probe](std::uint32_t a, std::uint32_t b) {
                            reduce_probe.record();
                            return a + b;
                          });
    tbb_total = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, data.size()), std::uint32_t{0},
        [&](const tbb::blocked_range<std::size_t>& range,
            std::uint32_t partial) {
          tbb_probe.record();
          for (std::size_t i = range.begin(); i != range.end(); ++i) {
            partial += data[i];
          }
          return partial;
        },
        std::plus<std::uint32_t>());
  });
  EXPECT_EQ(reduced, reference_sum(data));
  EXPECT_EQ(tbb_total, reference_sum(data));
  for (const loop_probe* probe : {&reduce_probe, &tbb_probe}) {
    ASSERT_FALSE(probe->sightings().empty());
    for (const sighting& seen : probe->sightings()) {
      EXPECT_EQ(seen.arena_size, slots);
      EXPECT_GE(seen.slot, 0);
      EXPECT_LT(seen.slot, slots);
    }
  }
}

// The kernels themselves: a kernel that ran its loop outside the budget's
// arena, in the caller's implicit one with every core, would draw workers
// into it.
TEST_P(BudgetArena, KernelsKeepTheirWorkInTheBudgetArena) {
  set_num_threads(GetParam());
  const std::vector<std::uint32_t> data = wrapping_data(1 << 18);
  int wrong_sums = 0;
  int workers = 0;
  // Called from a thread of its own: TBB holds on to the watch's record in
  // the calling thread's state until that thread exits, which for the main
  // thread LeakSanitizer reports as a leak.
  std::thread caller([&] {
    const callers_arena_watch watch;
    for (const kernel_fn kernel : {std_reduce, tbb_reduce}) {
      for (int call = 0; call < 3; ++call) {
        if (kernel(data.data(), data.size()) != reference_sum(data)) {
          ++wrong_sums;
        }
      }
    }
    workers = watch.workers();
  });
  caller.join();
  EXPECT_EQ(wrong_sums, 0);
  EXPECT_EQ(workers, 0);
}

INSTANTIATE_TEST_SUITE_P(Budgets, BudgetArena,
                         testing::ValuesIn(small_budgets()),
                         [](const testing::TestParamInfo<std::uint32_t>& p) {
                           return std::to_string(p.param) + "_threads";
                         });

// Workers run on the CPU of their slot while a placement is set, and go
// back to the process's CPUs when it is cleared, though TBB keeps the same
// threads from call to call. The caller is left alone.
TEST(BudgetArenaPlacement, PinsWorkersBySlotAndReleasesThemAfterwards) {
  const std::vector<int> allowed = allowed_cpus();
  const std::uint32_t t = std::min<std::uint32_t>(
      {3u, get_max_threads(), static_cast<std::uint32_t>(allowed.size())});
  if (t < 2) GTEST_SKIP() << "needs two CPUs for a worker to exist";
  // The last CPUs of the mask, last first: CPUs the scheduler would hardly
  // choose by itself in this order.
  std::vector<int> cpus;
  for (std::uint32_t k = 0; k < t; ++k) {
    cpus.push_back(allowed[allowed.size() - 1 - k]);
  }
  set_num_threads(t);
  // Tasks long enough (64 of 1 ms) for the workers to join.
  auto workers_seen = [] {
    loop_probe probe;
    run_in_budget_arena([&probe] {
      tbb::parallel_for(
          tbb::blocked_range<int>(0, 64, 1),
          [&probe](const tbb::blocked_range<int>&) {
            probe.record();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          },
          tbb::simple_partitioner());
    });
    std::vector<sighting> workers;
    for (const sighting& seen : probe.sightings()) {
      if (seen.slot > 0) workers.push_back(seen);
    }
    return workers;
  };
  set_worker_cpus(cpus);
  const std::vector<sighting> placed = workers_seen();
  set_worker_cpus({});
  const std::vector<sighting> unplaced = workers_seen();
  set_num_threads(get_max_threads());
  EXPECT_EQ(allowed_cpus(), allowed) << "the caller was moved";
  if (placed.empty() || unplaced.empty()) {
    GTEST_SKIP() << "no TBB worker joined the arena; nothing to check";
  }
  for (const sighting& seen : placed) {
    EXPECT_EQ(seen.cpus,
              std::vector<int>{cpus[static_cast<std::size_t>(seen.slot)]})
        << "worker in slot " << seen.slot << " with the placement set";
  }
  for (const sighting& seen : unplaced) {
    EXPECT_EQ(seen.cpus, allowed)
        << "worker in slot " << seen.slot << " after the placement";
  }
}

// TBB sizes its worker pool once, from the mask of the first thread to use
// it. A sweep pins the main thread to one CPU before it runs a TBB kernel;
// had TBB not been sized before that, it would have no workers at all.
TEST(BudgetArenaPlacement, TbbIsSizedBeforeTheCallerIsPinned) {
  const std::vector<int> allowed = allowed_cpus();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<unsigned>(allowed.front()), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const int concurrency = tbb::info::default_concurrency();
  cpu_set_t all;
  CPU_ZERO(&all);
  for (const int cpu : allowed) CPU_SET(static_cast<unsigned>(cpu), &all);
  ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(concurrency, static_cast<int>(allowed.size()));
}

// Exit codes of the child: 0 all held, 1 tbb_threads_for missed the mask,
// 2 a wrong sum, 3 an arena of another size than tbb_threads_for gives.
[[noreturn]] void run_tbb_kernels_on(std::uint32_t cpus) {
  alarm(60);
  const std::vector<std::uint32_t> data = wrapping_data(4099);
  for (std::uint32_t t = 1; t <= std::min(cpus + 2, get_max_threads()); ++t) {
    set_num_threads(t);
    if (tbb_threads_for(t) != std::min(t, cpus)) _exit(1);
    for (const kernel_fn kernel : {std_reduce, tbb_reduce}) {
      if (kernel(data.data(), data.size()) != reference_sum(data)) _exit(2);
    }
    int arena_size = 0;
    run_in_budget_arena([&arena_size] {
      arena_size = tbb::this_task_arena::max_concurrency();
    });
    if (arena_size != static_cast<int>(tbb_threads_for(t))) _exit(3);
  }
  _exit(0);
}

// TBB's warnings go to stderr and begin so.
class has_no_tbb_warning final
    : public testing::MatcherInterface<const std::string&> {
 public:
  bool MatchAndExplain(const std::string& err,
                       testing::MatchResultListener*) const override {
    return err.find("TBB Warning") == std::string::npos;
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "has no \"TBB Warning\"";
  }
};

class TbbOnFewerCpus : public testing::TestWithParam<std::uint32_t> {};

// TBB reads the affinity mask once, when the process starts (and this one
// has started on all its CPUs), so the narrow mask is given to a child that
// starts the test program afresh: a threadsafe death test re-executes it,
// and the child inherits the mask of the thread that starts it. Budgets
// from 1 to two above the mask's CPUs.
TEST_P(TbbOnFewerCpus, KernelsSumRightWithinTheLimitAndTbbStaysQuiet) {
  const std::uint32_t cpus = GetParam();
  const std::vector<int> allowed = allowed_cpus();
  if (allowed.size() < cpus || get_max_threads() <= cpus) {
    GTEST_SKIP() << "needs " << cpus + 1 << " CPUs";
  }
  cpu_set_t narrow;
  CPU_ZERO(&narrow);
  for (std::uint32_t k = 0; k < cpus; ++k) {
    CPU_SET(static_cast<unsigned>(allowed[k]), &narrow);
  }
  cpu_set_t all;
  CPU_ZERO(&all);
  for (const int cpu : allowed) CPU_SET(static_cast<unsigned>(cpu), &all);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(sched_setaffinity(0, sizeof(narrow), &narrow), 0);
  EXPECT_EXIT(run_tbb_kernels_on(cpus), testing::ExitedWithCode(0),
              testing::MakeMatcher(new has_no_tbb_warning));
  ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
}

INSTANTIATE_TEST_SUITE_P(MaskWidths, TbbOnFewerCpus, testing::Values(1u, 2u),
                         [](const testing::TestParamInfo<std::uint32_t>& p) {
                           return std::to_string(p.param) + "_cpus";
                         });

#endif  // PARSUM_HAVE_TBB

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

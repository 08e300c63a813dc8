// Catches the sweep file's writer and reader disagreeing: a field written
// under one name and looked for under another, a context member, setting
// or series the writer puts in the file and the reader does not give back
// (or gives back from a neighbour), a counter figure under a name other
// than its metric's, and a reading for compare that looks at what only
// plot and report need. One outcome with a distinct value in every field
// is written and read back as a whole.

#include "parsum/sweep_file/sweep_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "parsum/counters/counter_figures.h"
#include "parsum/kernels/kernels.h"
#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep/output/output.h"

namespace parsum {
namespace {

// Length of each cell's series and, through the baseline loop, of each kernel's series; a skeleton
// read back must have this many entries too.
constexpr int kRounds = 6;

// Gives the context members and cache sizes recognisable values, so that one read back from a
// neighbour shows up as a mismatch.
machine test_machine() {
  machine on;
  machine_context& c = on.context;
  c.date_utc = "2026-12-21T10:00:00Z";
  c.version = "9.8.7";
  c.cpu_model = "Test CPU";
  c.logical_cpus = 3;
  // The gaps matter: a mask read back as a count or as the range 0 to 2 would not equal {0, 2, 5}.
  c.affinity_mask = {0, 2, 5};
  c.caches = "L1d 4K, L2 16K";
  c.memory_total_bytes = 123456789;
  c.memory_available_bytes = 98765;
  c.transparent_hugepages = "madvise";
  c.kernel_release = "6.1.0-test";
  c.compiler = "GNU 12.2.0";
  c.build_type = "Release";
  c.build_flags = "-O3 -march=native";
  c.arch = "native";
  c.vector_extension = "AVX2";
  c.openmp = {{"OMP_NUM_THREADS", "3"}, {"OMP_PROC_BIND", "close"}};
  // 4096, 16384 and 65536 bytes: three different sizes, so swapped levels cannot pass.
  on.caches = {4u << 10, 16u << 10, 64u << 10, "L1d 4K"};
  return on;
}

sweep_plan test_plan() {
  sweep_plan plan;
  plan.kernels = {all_kernels()[0], all_kernels()[1]};
  plan.threads = {1, 2};
  plan.sizes = {1001, 4099};
  plan.repetitions = 6;
  plan.warmup = 0;
  plan.precision_percent = 1.5;
  plan.max_seconds = 3.25;
  plan.pin = pin_mode::spread;
  plan.counters.on = true;
  return plan;
}

// Every series distinct per cell and round, so that one read from the
// wrong cell or under the wrong name differs.
sweep_outcome written_outcome() {
  // The outcome is made in three steps: scripted cells, kernel series derived from each cell's
  // baseline, then analyse(), with the counter figures laid over its result.
  const sweep_plan plan = test_plan();
  sweep_samples samples;
  for (const std::uint32_t threads : plan.threads) {
    for (const std::uint64_t n : plan.sizes) {
      cell_samples c;
      c.threads = threads;
      c.elements = n;
      c.cpus = threads == 1 ? std::vector<int>{2} : std::vector<int>{0, 5};
      c.rounds = kRounds;
      // Seconds that grow with the size and shrink with the threads: 1001 elements give 1.001 ms
      // at 1 thread and 0.5005 ms at 2.
      const double base = 1e-6 * static_cast<double>(n) / threads;
      for (int r = 0; r < kRounds; ++r) {
        // Each round adds 1 % of the first, far more than the tolerance of the comparison, so a
        // series shifted by one round fails.
        const double k = 1.0 + 0.01 * r;
        c.reference.push_back(base * k);
        c.static_reference.push_back(base * 1.1 * k);
        // Multiplying by threads cancels the division in base: 1001 elements take 2.002 ms in
        // round 0 at either count.
        c.baseline.push_back(base * 2.0 * threads * k);
        // The factors 1, 2 and 3 keep the three start series apart within a cell: 20, 40 and 60
        // microseconds at 2 threads in round 0.
        c.thread_start.push_back(1e-5 * threads * k);
        c.caller_start.push_back(2e-5 * threads * k);
        c.barrier_start.push_back(3e-5 * threads * k);
      }
      samples.cells.push_back(c);
    }
  }
  // Kernel samples refer to their cell by its index here, so the cells must all be in place first.
  // The last series added is kernel 1's, in the last cell.
  for (std::size_t cell = 0; cell < samples.cells.size(); ++cell) {
    for (std::size_t k = 0; k < plan.kernels.size(); ++k) {
      kernel_samples s;
      s.kernel = k;
      s.cell = cell;
      for (const double b : samples.cells[cell].baseline) {
        s.seconds.push_back(b * (k == 0 ? 1.0 : 0.7));
        // Only the second kernel gets a skeleton, so the file holds points with the series and
        // points without it.
        if (k == 1) s.skeleton.push_back(b * 0.2);
      }
      samples.kernels.push_back(s);
    }
  }
  sweep_outcome o = analyse(samples, plan, test_machine());
  // No counters run here; the counting state and the figures are set by hand, after analyse()
  // because the loop below fills the points it made.
  o.counting.counting = true;
  o.counting.pmu = "test_pmu";
  for (std::size_t i = 0; i < o.points.size(); ++i) {
    counter_figures& f = o.points[i].counters;
    f.rounds = 3;
    // Sized from counter_metrics(), so a metric added there is covered without a change here.
    f.metrics.assign(counter_metrics().size(), counter_figure{});
    for (std::size_t m = 0; m < f.metrics.size(); ++m) {
      // Metric 2 of point 3 gets 1 + 2 + 0.375 = 3.375. Over eight points the fraction stays below
      // 1, so no two figures are equal, and eighths are exact in binary.
      f.metrics[m] = {
          1.0 + static_cast<double>(m) + 0.125 * static_cast<double>(i), true,
          false};
    }
  }
  return o;
}

// Writes the outcome and reads it back before each test; the tests then compare file_ with
// outcome_. A skip or a failed assertion in SetUp keeps the test body from running on an empty
// file_.
class SweepFileRoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    if (!sweep_file_reader_available()) {
      GTEST_SKIP() << "this build has no JSON reader (nlohmann-json)";
    }
    outcome_ = written_outcome();
    std::ostringstream out;
    write_json(out, outcome_);
    text_ = out.str();
    std::string error;
    // The whole file has to be asked for; the last test parses the same text without this and gets
    // less.
    const sweep_file_reading whole{.parts = sweep_file_parts::whole};
    ASSERT_TRUE(parse_sweep_file(text_, whole, file_, error)) << error;
  }
  sweep_outcome outcome_;
  std::string text_;
  sweep_file file_;
};

TEST_F(SweepFileRoundTrip, GivesBackTheContextTheSweepWrote) {
  const machine_context& want = outcome_.context;
  const machine_context& got = file_.machine;
  EXPECT_EQ(got.date_utc, want.date_utc);
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.cpu_model, want.cpu_model);
  EXPECT_EQ(got.logical_cpus, want.logical_cpus);
  EXPECT_EQ(got.affinity_mask, want.affinity_mask);
  EXPECT_EQ(got.caches, want.caches);
  EXPECT_EQ(got.memory_total_bytes, want.memory_total_bytes);
  EXPECT_EQ(got.memory_available_bytes, want.memory_available_bytes);
  EXPECT_EQ(got.transparent_hugepages, want.transparent_hugepages);
  EXPECT_EQ(got.kernel_release, want.kernel_release);
  EXPECT_EQ(got.compiler, want.compiler);
  EXPECT_EQ(got.build_type, want.build_type);
  EXPECT_EQ(got.build_flags, want.build_flags);
  EXPECT_EQ(got.arch, want.arch);
  EXPECT_EQ(got.vector_extension, want.vector_extension);
  EXPECT_EQ(got.openmp, want.openmp);
  EXPECT_EQ(file_.caches.l1d, outcome_.caches.l1d);
  EXPECT_EQ(file_.caches.l2, outcome_.caches.l2);
  EXPECT_EQ(file_.caches.l3, outcome_.caches.l3);
}

TEST_F(SweepFileRoundTrip, GivesBackThePlansSettings) {
  const sweep_plan& plan = outcome_.plan;
  const sweep_file_settings& s = file_.settings;
  // The plan holds kernel records and the settings only their names, so the names are compared, in
  // plan order.
  EXPECT_EQ(s.kernels,
            (std::vector<std::string>{std::string(plan.kernels[0].name),
                                      std::string(plan.kernels[1].name)}));
  EXPECT_EQ(s.threads, plan.threads);
  EXPECT_EQ(s.sizes, plan.sizes);
  EXPECT_EQ(s.pin, "spread");
  EXPECT_EQ(s.repetitions, plan.repetitions);
  EXPECT_EQ(s.warmup,
            plan.warmup);  // 0, which a reader must not take for absent
  EXPECT_EQ(s.precision_percent, plan.precision_percent);
  EXPECT_EQ(s.max_seconds, plan.max_seconds);
  EXPECT_TRUE(file_.counted);
  EXPECT_EQ(file_.pmu, "test_pmu");
}

TEST_F(SweepFileRoundTrip, GivesBackEachCellsAndPointsSeries) {
  // Fatal on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(file_.counts.size(), outcome_.cells.size());
  for (std::size_t i = 0; i < file_.counts.size(); ++i) {
    const sweep_file_count& got = file_.counts[i];
    const sweep_cell& want = outcome_.cells[i];
    EXPECT_EQ(got.threads, want.threads);
    EXPECT_EQ(got.elements, want.elements);
    EXPECT_EQ(got.cpus, want.cpus);
    // Ten significant digits in the file.
    for (std::size_t r = 0; r < want.reference.size(); ++r) {
      // Rounding to ten digits moves a value by at most 5e-10 of itself, so 1e-9 allows for that
      // and little else.
      EXPECT_NEAR(got.reference[r], want.reference[r],
                  1e-9 * want.reference[r]);
      EXPECT_NEAR(got.baseline[r], want.baseline[r], 1e-9 * want.baseline[r]);
      EXPECT_NEAR(got.thread_start[r], want.thread_start[r],
                  1e-9 * want.thread_start[r]);
      EXPECT_NEAR(got.caller_start[r], want.caller_start[r],
                  1e-9 * want.caller_start[r]);
      EXPECT_NEAR(got.barrier_start[r], want.barrier_start[r],
                  1e-9 * want.barrier_start[r]);
    }
  }
  ASSERT_EQ(file_.points.size(), outcome_.points.size());
  // The last point belongs to the kernel given a skeleton; without this check, the size comparison
  // below would also pass if both sides had lost it.
  EXPECT_EQ(file_.points.back().skeleton.size(), std::size_t{kRounds});
  for (std::size_t i = 0; i < file_.points.size(); ++i) {
    const sweep_file_point& got = file_.points[i];
    const sweep_point& want = outcome_.points[i];
    EXPECT_EQ(got.kernel, want.kernel);
    EXPECT_EQ(got.skeleton.size(), want.skeleton.size()) << got.kernel;
    for (std::size_t m = 0; m < counter_metrics().size(); ++m) {
      // The file's figure is looked up by name and the expected one by position, so a figure
      // stored under another metric's name fails.
      EXPECT_EQ(got.counters.metric(counter_metrics()[m].name),
                want.counters.metrics[m].value)
          << counter_metrics()[m].name << " of " << got.kernel;
    }
  }
}

// The tests above find these same members filled from the same text, so empty ones here mean the
// reader passed over them.
TEST_F(SweepFileRoundTrip, ReadingForCompareLeavesTheWholeFilesPartsUnread) {
  sweep_file compared;
  std::string error;
  ASSERT_TRUE(parse_sweep_file(text_, compared, error)) << error;
  EXPECT_EQ(compared.points.size(), file_.points.size());
  EXPECT_TRUE(compared.settings.kernels.empty());
  EXPECT_TRUE(compared.machine.cpu_model.empty());
  EXPECT_TRUE(compared.counts.front().thread_start.empty());
  // It has to be the last point: the first kernel's points have no skeleton, and an empty one
  // there would prove nothing.
  EXPECT_TRUE(compared.points.back().skeleton.empty());
}

}  // namespace
}  // namespace parsum

// Catches a sweep that stops, or writes zeros, when the counters fail: with
// an event backend that fails the way a machine without a PMU, a denying
// perf_event_paranoid or a seccomp filter does, or that never schedules a
// group, the sweep still completes, the exports carry the line that says
// why, and every figure that could not be counted is null in JSON and an
// empty cell in CSV; a multiplexed figure is marked. Without --counters
// the exports hold no counter fields at all. Catches, too, a counted run
// much slower than the timed one whose cycles and IPC are printed as the
// kernel's, and a mark that spreads to the counts that do not depend on
// time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "json_reader.h"
#include "parsum/counters/counter_setup.h"
#include "parsum/kernels/kernels.h"
#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep/analysis/paired.h"
#include "parsum/sweep/measure/run.h"
#include "parsum/sweep/output/output.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

namespace json = testing_json;

// Every read advances each count by 1000 and the group's times by
// enabled_step and running_step.
class scripted_backend : public event_backend {
 public:
  std::function<int(const perf_event_attr&, int pid)> fail;
  std::uint64_t running_step = 100;

  int open(const perf_event_attr& attr, int pid, int, int group_fd) override {
    if (fail) {
      if (const int error = fail(attr, pid); error != 0) return -error;
    }
    const int fd = next_++;
    members_[group_fd < 0 ? fd : group_fd] += 1;
    return fd;
  }
  bool read_group(int leader, std::span<std::uint64_t> words) override {
    auto& [enabled, running, count] = state_[leader];
    enabled += 100;
    running += running_step;
    count += 1000;
    words[0] = static_cast<std::uint64_t>(members_[leader]);
    words[1] = enabled;
    words[2] = running;
    for (std::size_t i = 3; i < words.size(); ++i) words[i] = count;
    return true;
  }
  void close(int) override {}

 private:
  int next_ = 100;
  std::map<int, int> members_;
  std::map<int, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> state_;
};

bool hardware(const perf_event_attr& a) {
  return a.type == PERF_TYPE_HARDWARE || a.type == PERF_TYPE_HW_CACHE ||
         a.type == PERF_TYPE_RAW;
}

struct sweep_case {
  const char* name;
  std::function<int(const perf_event_attr&, int)> fail;
  std::uint64_t running_step;
  const char* line;         // part of a note, "" for none
  bool software_counted;    // context_switches_per_call has a value
  bool hardware_counted;    // ipc has a value
  bool scaled;
};

void PrintTo(const sweep_case& c, std::ostream* os) { *os << c.name; }

struct swept {
  json::value doc;
  std::string csv;
};

constexpr std::uint64_t kElements = 4099;

swept sweep_with(event_backend& backend, bool counters) {
  sweep_plan plan;
  plan.kernels = {*find_kernel("sum_par"), *find_kernel("sum_cpp_bar")};
  plan.threads = {1, 3};
  plan.sizes = {kElements};
  plan.repetitions = 2;
  plan.precision_percent = 0.0;
  plan.warmup = 0;
  plan.pin = pin_mode::none;
  plan.counters.on = counters;
  const data_set data = make_data_set(kElements);
  fill_with_indices(data.get(), kElements);
  kernel_runner runner(data.get(), pin_mode::none, {});
  const counter_setup setup = set_up_counters(plan.counters, {}, backend);
  runner.count_with(&setup, backend);
  sweep_samples samples = run_sweep(plan, runner, expected_index_sum,
                                    precision_reached(plan.precision_percent));
  samples.counting = setup;
  const sweep_outcome outcome = analyse(samples, plan, machine{});
  std::ostringstream json_text, csv_text;
  write_json(json_text, outcome);
  write_csv(csv_text, outcome);
  return {json::parse(json_text.str()), csv_text.str()};
}

// The CSV cells of column `name`, one per row.
std::vector<std::string> csv_column(const std::string& csv,
                                    const std::string& name) {
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> head;
  std::stringstream h(line);
  for (std::string cell; std::getline(h, cell, ',');) head.push_back(cell);
  const auto at = std::find(head.begin(), head.end(), name) - head.begin();
  std::vector<std::string> cells;
  while (std::getline(in, line)) {
    std::vector<std::string> row;
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = line.find(',', start);
      row.push_back(line.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    cells.push_back(static_cast<std::size_t>(at) < row.size()
                        ? row[static_cast<std::size_t>(at)]
                        : "<missing>");
  }
  return cells;
}

// The real kernels and counting layer, with every timed call taking 1 ms
// and every counted one `slowdown` ms: the counting's own cost, scripted.
class slowed_runner : public kernel_runner {
 public:
  slowed_runner(const std::uint32_t* data, double slowdown)
      : kernel_runner(data, pin_mode::none, {}), slowdown_(slowdown) {}
  timed_run run(const run_request& request) override {
    timed_run r = kernel_runner::run(request);
    r.seconds = 1e-3;
    return r;
  }
  std::optional<counted_round> count(const run_request& request) override {
    std::optional<counted_round> r = kernel_runner::count(request);
    if (r) r->seconds = slowdown_ * 1e-3;
    return r;
  }

 private:
  double slowdown_;
};

struct slowed_sweep {
  swept exports;
  std::string table;
};

slowed_sweep sweep_slowed(double slowdown) {
  sweep_plan plan;
  plan.kernels = {sequential_kernel(), *find_kernel("sum_par")};  // sum, sum_par
  plan.threads = {3};
  plan.sizes = {kElements};
  plan.repetitions = 2;
  plan.precision_percent = 0.0;
  plan.warmup = 0;
  plan.pin = pin_mode::none;
  plan.counters.on = true;
  const data_set data = make_data_set(kElements);
  fill_with_indices(data.get(), kElements);
  slowed_runner runner(data.get(), slowdown);
  scripted_backend backend;
  const counter_setup setup = set_up_counters(plan.counters, {}, backend);
  runner.count_with(&setup, backend);
  sweep_samples samples = run_sweep(plan, runner, expected_index_sum,
                                    precision_reached(plan.precision_percent));
  samples.counting = setup;
  const sweep_outcome outcome = analyse(samples, plan, machine{});
  std::ostringstream json_text, csv_text, table_text;
  write_json(json_text, outcome);
  write_csv(csv_text, outcome);
  write_table(table_text, outcome, 400);  // wide: a point is one row
  return {{json::parse(json_text.str()), csv_text.str()}, table_text.str()};
}

// The cells of the counters table's row for `kernel`, split on blanks.
std::vector<std::string> counters_row(const std::string& table,
                                      const std::string& kernel) {
  const std::size_t block = table.find("\nCounters (");
  std::istringstream in(table.substr(block == std::string::npos ? 0 : block));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> cells;
    for (std::string w; words >> w;) cells.push_back(w);
    if (!cells.empty() && cells[0] == kernel) return cells;
  }
  return {};
}

struct slowdown_case {
  const char* name;
  double slowdown;
  bool disturbed;
};

void PrintTo(const slowdown_case& c, std::ostream* os) {
  *os << c.slowdown << "x";
}

class CountingSlowdown : public testing::TestWithParam<slowdown_case> {};

TEST_P(CountingSlowdown, MarksOnlyTimeDependentFiguresInEveryFormat) {
  const slowdown_case c = GetParam();
  const slowed_sweep s = sweep_slowed(c.slowdown);
  const json::value& points = s.exports.doc["points"];
  ASSERT_EQ(points.size(), 2u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i]["counters_disturbed"].as_bool(), c.disturbed);
  }
  for (const std::string& cell :
       csv_column(s.exports.csv, "counters_disturbed")) {
    EXPECT_EQ(cell, c.disturbed ? "1" : "0");
  }
  // kernel, T, instr/elem, IPC, cycles/elem, L1D, transfers, cs, migr,
  // faults, overhead.
  const std::vector<std::string> row = counters_row(s.table, "sum");
  ASSERT_EQ(row.size(), 11u) << s.table;
  const auto marked = [](const std::string& cell) {
    return cell.find('~') != std::string::npos;
  };
  EXPECT_FALSE(marked(row[2])) << "instructions do not depend on time";
  EXPECT_EQ(marked(row[3]), c.disturbed) << "IPC";
  EXPECT_EQ(marked(row[4]), c.disturbed) << "cycles per element";
  EXPECT_FALSE(marked(row[5])) << "L1D misses do not depend on time";
  EXPECT_FALSE(marked(row[6])) << "transfers do not depend on time";
  EXPECT_FALSE(marked(row[9])) << "page faults do not depend on time";
  EXPECT_EQ(s.table.find("~ disturbed") != std::string::npos, c.disturbed);
  // sum_par at 3 threads: its team spins while it waits; sum has no team.
  const std::vector<std::string> team = counters_row(s.table, "sum_par");
  ASSERT_EQ(team.size(), 11u) << s.table;
  EXPECT_NE(team[2].find('^'), std::string::npos) << team[2];
  EXPECT_EQ(row[2].find('^'), std::string::npos) << row[2];
#ifdef PARSUM_HAVE_LIBPFM
  // Every figure was counted: no "-" cell, so no footnote for one.
  EXPECT_EQ(s.table.find("- not counted here"), std::string::npos) << s.table;
#else
  // Without libpfm4 the transfers have no event names: the one figure not
  // counted, marked and footnoted as such.
  EXPECT_EQ(row[6], "-") << s.table;
  EXPECT_NE(s.table.find("- not counted here"), std::string::npos) << s.table;
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Slowdowns, CountingSlowdown,
    testing::Values(slowdown_case{"ATenthSlower", 1.1, false},
                    slowdown_case{"AtTheThreshold", 1.25, false},
                    slowdown_case{"TwiceAsSlow", 2.0, true}),
    [](const testing::TestParamInfo<slowdown_case>& param_info) {
      return std::string(param_info.param.name);
    });

class SweepCounters : public testing::TestWithParam<sweep_case> {};

TEST_P(SweepCounters, CompletesWithTheLineAndAbsentFieldsNull) {
  const sweep_case& c = GetParam();
  scripted_backend backend;
  backend.fail = c.fail;
  backend.running_step = c.running_step;
  const swept s = sweep_with(backend, true);
  const json::value& counters = s.doc["counters"];
  std::string notes;
  for (std::size_t i = 0; i < counters["notes"].size(); ++i) {
    notes += counters["notes"][i].as_string() + " | ";
  }
  EXPECT_NE(notes.find(c.line), std::string::npos) << notes;
  const json::value& points = s.doc["points"];
  ASSERT_EQ(points.size(), 4u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const json::value& p = points[i];
    EXPECT_EQ(p["context_switches_per_call"].is_number(), c.software_counted);
    EXPECT_EQ(p["ipc"].is_number(), c.hardware_counted);
    if (c.software_counted || c.hardware_counted) {
      EXPECT_EQ(p["counters_scaled"].as_bool(), c.scaled);
    }
  }
  for (const std::string& cell : csv_column(s.csv, "ipc")) {
    EXPECT_EQ(cell.empty(), !c.hardware_counted) << cell;
    if (!c.hardware_counted) {
      EXPECT_NE(cell, "0");
    }
  }
  for (const std::string& cell : csv_column(s.csv, "context_switches_per_call")) {
    EXPECT_EQ(cell.empty(), !c.software_counted) << cell;
  }
}

INSTANTIATE_TEST_SUITE_P(
    BadCases, SweepCounters,
    testing::Values(
        sweep_case{"NoPmu",
                   [](const perf_event_attr& a, int) {
                     return hardware(a) ? ENOENT : 0;
                   },
                   100, "no hardware counters here", true, false, false},
        sweep_case{"ParanoidDenies",
                   [](const perf_event_attr&, int) { return EACCES; }, 100,
                   "perf_event_open is denied", false, false, false},
        sweep_case{"SyscallDenied",
                   [](const perf_event_attr&, int) { return ENOSYS; }, 100,
                   "perf_event_open is not available", false, false, false},
        sweep_case{"GroupsNeverScheduled", nullptr, 0, "", false, false, false},
        sweep_case{"Multiplexed", nullptr, 50, "", true, true, true}),
    [](const testing::TestParamInfo<sweep_case>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(SweepCounters, WithoutCountersTheExportsHoldNoCounterFields) {
  scripted_backend backend;
  const swept s = sweep_with(backend, false);
  EXPECT_FALSE(s.doc.has("counters"));
  EXPECT_FALSE(s.doc["points"][0].has("ipc"));
  EXPECT_EQ(s.csv.find("ipc"), std::string::npos);
}

}  // namespace
}  // namespace parsum

// Catches `parsum-sweep plot` drawing something other than what the sweep
// drew from the same rounds (a figure re-derived differently, a reference
// or start series lost on the way through the file), a counters picture
// that draws a disturbed IPC as the kernel's own or names no machine, and
// a reader that lets a wrong drawing field through, or that refuses for
// compare a file whose drawing fields it does not need.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "parsum/kernels/kernels.h"
#include "parsum/plot/counters_plot.h"
#include "parsum/plot/plot_command.h"
#include "parsum/sweep/program.h"
#include "parsum/sweep_file/saved_sweep.h"
#include "parsum/sweep_file/sweep_file.h"
#include "test_directory.h"

namespace parsum {
namespace {

namespace fs = std::filesystem;

// Every test here reads a sweep's JSON back; a build without the reader
// skips them, saying why.
constexpr const char* kNoJsonReader =
    "this build has no JSON reader (nlohmann-json3-dev)";

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path fresh_directory() {
  return parsum::test::fresh_directory("parsum_saved_");
}

struct run_result {
  int status;
  std::string out, err;
};

run_result sweep(std::vector<std::string> args) {
  arguments a(std::move(args));
  std::ostringstream out, err;
  const int status =
      sweep_program(a.argc(), a.argv(), all_kernels(), out, err, false);
  return {status, out.str(), err.str()};
}

run_result plot(std::vector<std::string> args) {
  args.insert(args.begin(), "plot");
  arguments a(std::move(args));
  std::ostringstream out, err;
  // argv[0] of the subcommand is "plot", as main passes it.
  const int status = plot_program(a.argc() - 1, a.argv() + 1, out, err);
  return {status, out.str(), err.str()};
}

// The numbers of a gnuplot data file, and its comment lines verbatim.
struct data_file {
  std::vector<double> numbers;
  std::vector<std::string> comments;
};

data_file read_data(const fs::path& path) {
  data_file d;
  std::istringstream in(contents_of(path));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) {
      d.comments.push_back(line);
      continue;
    }
    std::istringstream words(line);
    for (std::string w; words >> w;) d.numbers.push_back(std::stod(w));
  }
  return d;
}

struct redraw_case {
  const char* name;
  std::vector<std::string> sizes_and_threads;
};

void PrintTo(const redraw_case& c, std::ostream* os) { *os << c.name; }

class SavedSweepPlot : public testing::TestWithParam<redraw_case> {
 protected:
  void SetUp() override {
    if (!sweep_file_reader_available()) {
      GTEST_SKIP() << "this build has no JSON reader (nlohmann-json)";
    }
    dir_ = fresh_directory();
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

// The JSON keeps ten significant digits of each time, so the figures
// derived again agree to about that, and the script is the same text.
TEST_P(SavedSweepPlot, RedrawsTheSweepsOwnPlotFromItsJson) {
  if (!sweep_file_reader_available()) GTEST_SKIP() << kNoJsonReader;
  const fs::path live = dir_ / "live.png";
  std::vector<std::string> args{"--kernels",   "sum,sum_par,sum_cpp_bar",
                                "--precision", "0",
                                "--repetitions", "3",
                                "--warmup",    "0",
                                "--format",    "json",
                                "--plot",      live.string()};
  args.insert(args.end(), GetParam().sizes_and_threads.begin(),
              GetParam().sizes_and_threads.end());
  const run_result measured = sweep(args);
  ASSERT_EQ(measured.status, 0) << measured.err;
  const fs::path saved = dir_ / "sweep.json";
  std::ofstream(saved) << measured.out;

  const fs::path again = dir_ / "again.png";
  const run_result drawn = plot({saved.string(), "--plot", again.string()});
  ASSERT_EQ(drawn.status, 0) << drawn.err;

  const data_file a = read_data(live.string() + ".dat");
  const data_file b = read_data(again.string() + ".dat");
  EXPECT_EQ(a.comments, b.comments);
  ASSERT_EQ(a.numbers.size(), b.numbers.size());
  ASSERT_FALSE(a.numbers.empty());
  for (std::size_t i = 0; i < a.numbers.size(); ++i) {
    // A figure that is absent (a kernel without a skeleton) is nan in both.
    if (std::isnan(a.numbers[i]) && std::isnan(b.numbers[i])) continue;
    EXPECT_NEAR(a.numbers[i], b.numbers[i],
                1e-6 * std::max(1.0, std::fabs(a.numbers[i])))
        << "number " << i;
  }
  EXPECT_EQ(contents_of(live.string() + ".gp"),
            contents_of(again.string() + ".gp"));
  // Without --counters the sweep has no counters picture to add.
  EXPECT_FALSE(fs::exists(dir_ / "again-counters.png.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Plots, SavedSweepPlot,
    testing::Values(
        redraw_case{"ThreadsPlotOfOneSize",
                    {"--elements", "4099", "--threads", "1,2,3"}},
        redraw_case{"SizePlotOfSeveral",
                    {"--elements", "2^10,2^12,2^14", "--threads", "1,3"}}),
    [](const testing::TestParamInfo<redraw_case>& p) {
      return std::string(p.param.name);
    });

// ---- the counters picture ---------------------------------------------------

// A counted sweep's JSON with the counter figures set by hand: whatever
// this machine could count, every point gets IPC 2 and 0.5 transfers per
// line, and the first point of sum_par is disturbed.
std::string counted_json() {
  const run_result measured =
      sweep({"--kernels", "sum,sum_par", "--elements", "4099", "--threads",
             "1,3", "--precision", "0", "--repetitions", "2", "--warmup",
             "0", "--counters", "--format", "json"});
  EXPECT_EQ(measured.status, 0) << measured.err;
  std::string text = measured.out;
  text = std::regex_replace(text, std::regex("\"counting\": (true|false)"),
                            "\"counting\": true");
  text = std::regex_replace(text, std::regex("\"ipc\": (null|[-+.0-9e]+)"),
                            "\"ipc\": 2");
  text = std::regex_replace(text, std::regex("\"transfers_per_line\": (null|[-+.0-9e]+)"),
                            "\"transfers_per_line\": 0.5");
  text = std::regex_replace(text, std::regex("\"counters_disturbed\": (null|true|false)"),
                            "\"counters_disturbed\": false");
  const std::size_t par = text.find("\"kernel\": \"sum_par\"");
  const std::size_t flag = text.find("\"counters_disturbed\": false", par);
  EXPECT_NE(flag, std::string::npos);
  if (flag != std::string::npos) {
    text.replace(flag, std::string("\"counters_disturbed\": false").size(),
                 "\"counters_disturbed\": true");
  }
  return text;
}

TEST(SavedCountersPlot, DrawsADisturbedIpcApartAndNamesTheMachine) {
  if (!sweep_file_reader_available()) GTEST_SKIP() << kNoJsonReader;
  const fs::path dir = fresh_directory();
  const fs::path json = dir / "counted.json";
  std::ofstream(json) << counted_json();
  saved_sweep saved;
  std::string error;
  ASSERT_TRUE(load_saved_sweep(json.string(), saved, error)) << error;
  ASSERT_TRUE(has_counter_figures(saved));
  const plot_files files = plot_files_for((dir / "c.png").string());
  ASSERT_TRUE(write_counters_plot_inputs(files, saved, error)) << error;

  // Blocks: sum then sum_par at the largest size, again at the smallest
  // (one size here). Rows: threads, transfers, L1D, IPC, disturbed IPC.
  std::istringstream in(contents_of(files.data));
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with("#")) continue;
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 8u);
  const std::vector<std::vector<std::string>> first_panel(rows.begin(),
                                                          rows.begin() + 4);
  const std::vector<std::vector<std::string>> want{
      {"1", "0.5", rows[0][2], "2", "NaN"},
      {"3", "0.5", rows[1][2], "2", "NaN"},
      {"1", "0.5", rows[2][2], "NaN", "2"},  // sum_par at 1: disturbed
      {"3", "0.5", rows[3][2], "2", "NaN"},
  };
  EXPECT_EQ(first_panel, want);
  const std::string title = counters_plot_title(saved);
  EXPECT_NE(title.find(saved.file.machine.cpu_model), std::string::npos) << title;
  EXPECT_NE(title.find("CPUs"), std::string::npos) << title;
  EXPECT_NE(title.find("counted.json"), std::string::npos) << title;
  fs::remove_all(dir);
}

// ---- the reader -------------------------------------------------------------

struct refusal_case {
  const char* name;
  const char* from;  // a piece of the file...
  const char* to;    // ...replaced by this
  const char* says;  // in the one line of the refusal
  // compare reads the field too (a cell's CPUs, for the host's steal):
  // then both readers refuse it.
  bool compare_reads = false;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

std::string small_sweep() {
  const run_result measured =
      sweep({"--kernels", "sum,sum_par", "--elements", "4099", "--threads",
             "1,2", "--precision", "0", "--repetitions", "2", "--warmup",
             "0", "--format", "json"});
  EXPECT_EQ(measured.status, 0) << measured.err;
  return measured.out;
}

class SavedSweepReader : public testing::TestWithParam<refusal_case> {};

TEST_P(SavedSweepReader, RefusesAWrongDrawingFieldWhetherCompareReadsItOrNot) {
  if (!sweep_file_reader_available()) GTEST_SKIP() << kNoJsonReader;
  const refusal_case& c = GetParam();
  std::string text = small_sweep();
  const std::size_t at = text.find(c.from);
  ASSERT_NE(at, std::string::npos) << c.from;
  text.replace(at, std::string(c.from).size(), c.to);
  sweep_file file;
  const sweep_file_reading whole{.parts = sweep_file_parts::whole};
  std::string error;
  EXPECT_FALSE(parse_sweep_file(text, whole, file, error));
  EXPECT_NE(error.find(c.says), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(parse_sweep_file(text, file, error), !c.compare_reads) << error;
}

INSTANTIATE_TEST_SUITE_P(
    DrawingFields, SavedSweepReader,
    testing::Values(
        refusal_case{"ThreadsNotWhole", "\"threads\": [1, 2]",
                     "\"threads\": [1, \"two\"]", "settings.threads[1]"},
        refusal_case{"NoKernels", "\"kernels\": [\"sum\", \"sum_par\"]",
                     "\"kernels\": []", "no threads, sizes or kernels"},
        // The count's own list: host_steal's may be "cpus": [0] too.
        refusal_case{"CpuNegative", "\"bytes\": 16396, \"cpus\": [0]",
                     "\"bytes\": 16396, \"cpus\": [-1]",
                     "counts[0].cpus[0]", true},
        refusal_case{"StartSeriesShort", "\"thread_start_seconds\": [",
                     "\"thread_start_seconds\": [1e-5, ",
                     "start series of 3 rounds"},
        refusal_case{"DateNotAString", "\"date\": ", "\"date\": 5, \"d\": ",
                     "context.date is number"},
        // The context and settings the page restores, read as the types the
        // sweep wrote them from.
        refusal_case{"MemoryNotWhole", "\"memory_total_bytes\": ",
                     "\"memory_total_bytes\": \"8G\", \"m\": ",
                     "context.memory_total_bytes is string"},
        refusal_case{"OpenmpValueNotAString", "\"openmp\": {",
                     "\"openmp\": {\"OMP_NUM_THREADS\": 4}, \"o\": {",
                     "context.openmp.OMP_NUM_THREADS is number"},
        refusal_case{"WarmupNegative", "\"warmup\": 0", "\"warmup\": -1",
                     "settings.warmup is -1, outside 0-"},
        refusal_case{"PrecisionBelowZero", "\"precision_percent\": 0",
                     "\"precision_percent\": -2", "below zero"}),
    [](const testing::TestParamInfo<refusal_case>& p) {
      return std::string(p.param.name);
    });

TEST(SavedSweepReader, AFileWithoutCountersHasNoCounterFigures) {
  if (!sweep_file_reader_available()) GTEST_SKIP() << kNoJsonReader;
  sweep_file file;
  const sweep_file_reading whole{.parts = sweep_file_parts::whole};
  std::string error;
  ASSERT_TRUE(parse_sweep_file(small_sweep(), whole, file, error)) << error;
  EXPECT_FALSE(file.counted);
  ASSERT_FALSE(file.points.empty());
  for (const sweep_file_point& p : file.points) {
    EXPECT_TRUE(std::isnan(p.counters.metric("ipc")));
    EXPECT_EQ(p.counters.disturbed, -1);
  }
  EXPECT_EQ(file.settings.kernels, (std::vector<std::string>{"sum", "sum_par"}));
  EXPECT_FALSE(file.counts.empty());
}

// ---- the command line -------------------------------------------------------

struct usage_case {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};

void PrintTo(const usage_case& c, std::ostream* os) { *os << c.name; }

class PlotCommandLine : public testing::TestWithParam<usage_case> {};

TEST_P(PlotCommandLine, RefusesInOneLineWithStatusTwo) {
  const run_result r = plot(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(r.out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PlotCommandLine,
    testing::Values(
        usage_case{"NoSweepFile", {"--plot", "x.png"}, "no sweep file"},
        usage_case{"NoPlot", {"s.json"}, "--plot FILE is needed"},
        usage_case{"NoImageType", {"s.json", "--plot", "x.jpg"}, ".png"},
        usage_case{"UnknownOption", {"s.json", "--plott", "x.png"},
                   "unknown option '--plott'"},
        usage_case{"TwoFiles", {"a.json", "b.json", "--plot", "x.png"},
                   "one sweep file at a time"},
        usage_case{"MissingFile",
                   {"/nonexistent/sweep.json", "--plot", "x.png"},
                   "/nonexistent/sweep.json: cannot open"}),
    [](const testing::TestParamInfo<usage_case>& p) {
      return std::string(p.param.name);
    });

}  // namespace
}  // namespace parsum

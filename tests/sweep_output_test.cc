// Catches reports that a reader cannot take at their word: JSON that does
// not parse (an unescaped quote or control character from the machine's
// own strings), a documented field that is missing, a CSV row that does
// not line up with its header, a plot written in another format than its
// name says, warnings that repeat a line per point instead of grouping
// them or list nearly every point instead of saying it of the run, and
// progress lines that wrap on a narrow terminal.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json_reader.h"
#include "parsum/sweep/progress.h"
#include "parsum/sweep/analysis/warnings.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

namespace json = testing_json;

// Two kernels at two counts, from scripted paired rounds, analysed as the
// program analyses them (on a machine of unknown caches: every point counts
// as in memory).
struct fixture {
  sweep_plan plan;
  machine on;
  sweep_samples samples;
  sweep_outcome outcome;
};

fixture make_fixture() {
  fixture f;
  f.plan.kernels = {sequential_kernel(), *find_kernel("sum_par")};
  f.plan.threads = {1, 4};
  f.plan.sizes = {1000};
  machine_context& context = f.on.context;
  context.date_utc = "2026-12-20T23:00:00Z";
  context.version = "1.0.0";
  // What /proc or the environment could hold: quotes, a backslash, control
  // characters.
  context.cpu_model = "Vendor \"Q\" CPU \\ 9\x01\t\n end";
  context.logical_cpus = 4;
  context.affinity_mask = {0, 1, 2, 3};
  context.caches = "L1d 32K";
  context.openmp = {{"OMP_PLACES", "{0}:4\x1f"}};
  for (const std::uint32_t threads : f.plan.threads) {
    cell_samples c;
    c.threads = threads;
    c.elements = 1000;
    c.cpus = threads == 1 ? std::vector<int>{0} : std::vector<int>{0, 1, 2, 3};
    c.assumed_cpus = c.cpus;
    c.reference = std::vector<double>(8, 1.0 / threads);
    c.static_reference = std::vector<double>(8, 1.2 / threads);
    c.baseline = std::vector<double>(8, 2.0);
    c.rounds = 8;
    f.samples.cells.push_back(c);
  }
  for (std::size_t cell = 0; cell < f.samples.cells.size(); ++cell) {
    for (std::size_t k = 0; k < f.plan.kernels.size(); ++k) {
      kernel_samples s;
      s.kernel = k;
      s.cell = cell;
      for (int r = 0; r < 8; ++r) s.seconds.push_back((1.0 + 0.01 * r) * 1.5);
      s.result = 0xf8000000u;
      f.samples.kernels.push_back(s);
    }
  }
  f.outcome = analyse(f.samples, f.plan, f.on);
  return f;
}

TEST(SweepJson, ParsesBackWithEveryDocumentedField) {
  const fixture f = make_fixture();
  std::ostringstream out;
  write_json(out, f.outcome);
  json::value doc;
  ASSERT_NO_THROW(doc = json::parse(out.str())) << out.str();

  EXPECT_NE(doc["statistic"].as_string().find("median"), std::string::npos);
  const json::value& context = doc["context"];
  EXPECT_EQ(context["cpu"].as_string(), f.on.context.cpu_model);
  EXPECT_EQ(context["openmp"]["OMP_PLACES"].as_string(), "{0}:4\x1f");
  for (const char* key :
       {"date", "version", "cpu", "logical_cpus", "affinity_mask", "caches",
        "memory_total_bytes", "memory_available_bytes",
        "transparent_hugepages", "kernel_release", "compiler", "build_type",
        "build_flags", "arch", "vector_extension", "openmp", "pin", "cpus"}) {
    EXPECT_TRUE(context.has(key)) << key;
  }
  EXPECT_EQ(context["cpus"]["4"].size(), 4u);
  const json::value& settings = doc["settings"];
  for (const char* key :
       {"elements", "bytes", "threads", "kernels", "min_repetitions",
        "precision_percent", "max_seconds_per_count", "warmup", "pin"}) {
    EXPECT_TRUE(settings.has(key)) << key;
  }
  EXPECT_EQ(settings["elements"].as_number(), 1000.0);

  ASSERT_EQ(doc["counts"].size(), 2u);
  EXPECT_EQ(doc["counts"][1]["reference_seconds"].size(), 8u);
  ASSERT_EQ(doc["points"].size(), 4u);
  const json::value& point = doc["points"][3];
  EXPECT_EQ(point["kernel"].as_string(), "sum_par");
  EXPECT_EQ(point["threads"].as_number(), 4.0);
  EXPECT_EQ(point["rounds"].as_number(), 8.0);
  EXPECT_EQ(point["seconds"].size(), 8u);
  EXPECT_DOUBLE_EQ(point["seconds"][7].as_number(), 1.07 * 1.5);
  for (const char* key : {"min_s", "median_s", "max_s", "gb_per_s",
                          "ceiling_gb_per_s", "precision_percent"}) {
    EXPECT_TRUE(point[key].is_number()) << key;
  }
  for (const char* key : {"percent_of_ceiling", "speedup"}) {
    for (const char* part : {"median", "low", "high", "confidence"}) {
      EXPECT_TRUE(point[key][part].is_number()) << key << "." << part;
    }
    EXPECT_LE(point[key]["low"].as_number(), point[key]["median"].as_number());
    EXPECT_LE(point[key]["median"].as_number(), point[key]["high"].as_number());
  }
  EXPECT_TRUE(point["converged"].is_bool());
  EXPECT_TRUE(point["drifted"].is_bool());
  EXPECT_EQ(point["result"].as_string(), "0xf8000000");
}

TEST(SweepJson, EscapesEveryControlCharacter) {
  std::string all;
  for (int c = 1; c < 0x20; ++c) all += static_cast<char>(c);
  all += "\"\\/\x7f";
  const std::string literal = json_string(all);
  for (const char c : literal) {
    EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "raw control byte";
  }
  EXPECT_EQ(json::parse(literal).as_string(), all);
}

std::vector<std::string> split_csv(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) {
    fields.push_back(field);
  }
  return fields;
}

TEST(SweepCsv, EveryRowLinesUpWithTheHeader) {
  const fixture f = make_fixture();
  std::ostringstream out;
  write_csv(out, f.outcome);
  std::istringstream in(out.str());
  std::string header;
  std::getline(in, header);
  const std::vector<std::string> columns = split_csv(header);
  std::size_t rows = 0;
  for (std::string line; std::getline(in, line); ++rows) {
    const std::vector<std::string> fields = split_csv(line);
    ASSERT_EQ(fields.size(), columns.size()) << line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (columns[i] == "percent_of_ceiling") {
        EXPECT_NEAR(std::stod(fields[i]),
                    f.outcome.points[rows].ceiling_share.median * 100, 1e-3);
      }
    }
  }
  EXPECT_EQ(rows, f.outcome.points.size());
}

TEST(SweepPlot, TheTerminalFollowsTheExtension) {
  struct plot_case {
    std::string name, terminal, side_stem;
  };
  for (const plot_case& c : std::vector<plot_case>{
           {"a.png", "pngcairo", "a"},
           {"dir/b.svg", "svg", "dir/b"},
           {"c.pdf", "pdfcairo", "c"},
           {"d.PNG", "pngcairo", "d"},
           {"e.jpg", "", ""},
           {"noextension", "", ""},
           {"f.png.txt", "", ""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plot_terminal_for(c.name), c.terminal);
    if (c.terminal.empty()) continue;
    const plot_files files = plot_files_for(c.name);
    // Named after the whole image: out.png and out.svg keep their own.
    EXPECT_EQ(files.data, std::filesystem::absolute(c.name).string() + ".dat");
    EXPECT_EQ(files.script, std::filesystem::absolute(c.name).string() + ".gp");
  }
}

// With few sizes the size plot drew a straight line from 64 KiB to 4 MiB
// across the L2 line, a change no size measured. Sizes more than 4x apart
// with a cache line between are not joined; closer ones, or ones with no
// line between, still are.
TEST(SweepPlot, SizesFarApartAcrossACacheLineAreNotJoined) {
  sweep_plan plan;
  plan.kernels = {sequential_kernel()};
  plan.threads = {1};
  plan.sizes = {1u << 12, 1u << 14, 1u << 20, 1u << 25};
  machine on;
  on.caches = {32 * 1024, 1024 * 1024, 0, "L1d 32K, L2 1024K"};
  sweep_samples samples;
  for (const std::uint64_t n : plan.sizes) {
    cell_samples c;
    c.threads = 1;
    c.elements = n;
    c.rounds = 6;
    c.reference = c.static_reference = c.baseline =
        std::vector<double>(6, static_cast<double>(n) * 1e-9);
    samples.cells.push_back(c);
    kernel_samples k;
    k.cell = samples.cells.size() - 1;
    k.seconds = c.baseline;
    k.result = expected_index_sum(n);
    samples.kernels.push_back(k);
  }
  sweep_outcome o = analyse(samples, plan, on);
  o.caches.l3 = 0;
  for (sweep_cell& c : o.cells) c.llc_bytes = 0;
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / "parsum_size_joins";
  std::filesystem::create_directories(dir);
  const plot_files files = plot_files_for((dir / "s.png").string());
  std::string error;
  ASSERT_TRUE(write_plot_inputs(files, o, error)) << error;
  std::ifstream in(files.data);
  std::vector<std::string> block;  // sum at 1 thread, up to its end
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) continue;
    if (line.empty() && !block.empty() && block.back().empty()) break;
    block.push_back(line.empty() ? "" : line.substr(0, line.find(' ')));
  }
  std::filesystem::remove_all(dir);
  // 16 KiB to 64 KiB: 4x, joined across L1d; 64 KiB to 4 MiB: 64x across
  // L2, broken; 4 MiB to 128 MiB: 32x with no line between, joined.
  const std::vector<std::string> expected = {"16384", "65536", "", "4194304",
                                             "134217728", ""};
  EXPECT_EQ(block, expected);
}

// A point that left its cell once its lessons were decided there missed
// the target on purpose: counting it, the default run's warning named a
// kernel more time would never have gone to as the worst, and told the
// user to raise --max-time for it.
TEST(SweepWarnings, APointThatLeftWithItsLessonsDecidedMissedNothing) {
  fixture f = make_fixture();
  f.outcome.plan.precision_percent = 5.0;
  for (sweep_point& p : f.outcome.points) {
    p.converged = false;
    p.left_decided = true;
    p.precision_percent = 40.0;
  }
  sweep_point& missed = f.outcome.points[1];
  missed.left_decided = false;
  missed.precision_percent = 7.0;
  const std::vector<std::string> lines = result_warnings(f.outcome);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("precision target"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("+/-7.0 %"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("40"), std::string::npos) << lines[0];
}

// A kind that holds at most points is one short line about the run, with
// its worst point: the default run once printed a 440-character list of
// every point, which told the user nothing.
TEST(SweepWarnings, AKindAtMostPointsIsSaidOnceForTheRun) {
  fixture f = make_fixture();
  f.outcome.plan.precision_percent = 0.5;
  for (sweep_point& p : f.outcome.points) {
    p.converged = false;
    p.drifted = true;
    p.precision_percent = 3.0;
  }
  sweep_point& worst = f.outcome.points[2];
  worst.precision_percent = 9.5;
  std::vector<std::string> lines = result_warnings(f.outcome);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "missed the 0.5 % precision target in 20.0 s per thread count at "
            "all 4 points, the worst " +
                std::string(worst.kernel) + " at " +
                std::to_string(worst.threads) +
                (worst.threads == 1 ? " thread" : " threads") +
                " (+/-9.5 %); raise --max-time or --precision");
  EXPECT_EQ(lines[1],
            "the machine drifted (the first and second half of the rounds "
            "disagree) at all 4 points: compare the figures with care");
  // Three of four is still most, and still one line without a list.
  f.outcome.points[0].converged = true;
  lines = result_warnings(f.outcome);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" at 3 of 4 points, the worst "), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find(": sum:"), std::string::npos) << lines[0];
  // Converged, steady points give no warning at all.
  for (sweep_point& p : f.outcome.points) {
    p.converged = true;
    p.drifted = false;
  }
  EXPECT_TRUE(result_warnings(f.outcome).empty());
}

// Catches a disturbed sample the JSON drops or miscounts: every one stays
// in its count's object with its series, round, time and reason, retaken
// or kept, and the counts by reason add up to them.
TEST(SweepJson, EveryDisturbedSampleIsKeptWithItsReason) {
  fixture f = make_fixture();
  f.samples.cells[1].disturbed = {
      {"sum_par", 3, 0.25, disturbance::run_queue_wait, 0.4, true},
      {"sum_par", 3, 0.2, disturbance::run_queue_wait, 0.3, false},
      {"read reference", 5, 0.9, disturbance::steal, 2.0, true}};
  f.samples.cells[1].counted_samples = 40;
  f.plan.retakes = 2;
  f.outcome = analyse(f.samples, f.plan, f.on);
  std::ostringstream out;
  write_json(out, f.outcome);
  json::value doc;
  ASSERT_NO_THROW(doc = json::parse(out.str())) << out.str();
  EXPECT_EQ(doc["settings"]["retakes"].as_number(), 2.0);
  EXPECT_EQ(doc["counts"][0]["disturbed_samples"].size(), 0u);
  const json::value& count = doc["counts"][1];
  EXPECT_EQ(count["counted_samples"].as_number(), 40.0);
  EXPECT_EQ(count["retakes"].as_number(), 2.0);
  EXPECT_EQ(count["disturbed"]["run_queue_wait"].as_number(), 2.0);
  EXPECT_EQ(count["disturbed"]["steal"].as_number(), 1.0);
  EXPECT_EQ(count["disturbed"]["migrated"].as_number(), 0.0);
  EXPECT_EQ(count["disturbed"]["quiet_timeout"].as_number(), 0.0);
  const json::value& samples = count["disturbed_samples"];
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[1]["series"].as_string(), "sum_par");
  EXPECT_EQ(samples[1]["round"].as_number(), 3.0);
  EXPECT_DOUBLE_EQ(samples[1]["seconds"].as_number(), 0.2);
  EXPECT_EQ(samples[1]["reason"].as_string(), "run_queue_wait");
  EXPECT_DOUBLE_EQ(samples[1]["share"].as_number(), 0.3);
  EXPECT_FALSE(samples[1]["retaken"].as_bool());
  EXPECT_EQ(samples[2]["reason"].as_string(), "steal");
  EXPECT_TRUE(samples[2]["retaken"].as_bool());
}

// With several sizes a count has several cells: the repairs are one entry
// per count, not one per cell.
TEST(SweepWarnings, PlacementRepairsAreSummedPerCount) {
  fixture f = make_fixture();
  f.outcome.cells = {{}, {}, {}};
  f.outcome.cells[0].threads = 4;
  f.outcome.cells[0].placement_repairs = 2;
  f.outcome.cells[1].threads = 4;
  f.outcome.cells[1].placement_repairs = 1;
  f.outcome.cells[2].threads = 2;
  f.outcome.cells[2].placement_repairs = 1;
  const std::vector<std::string> lines = result_warnings(f.outcome);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.starts_with("OpenMP threads");
                          }),
            1);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "OpenMP threads had left their CPUs and were put back: "
                      "2 threads (once), 4 threads (3 times)"),
            lines.end());
}

TEST(SweepWarnings, AnIntervalWhollyAboveTheCeilingIsNamed) {
  fixture f = make_fixture();
  for (sweep_point& p : f.outcome.points) {
    p.converged = true;
    p.drifted = false;
  }
  f.outcome.points[1].ceiling_share = {8, 1.2, 1.1, 1.3, 0.99};
  f.outcome.points[2].ceiling_share = {8, 1.2, 1.0, 1.3, 0.99};  // holds 1
  // In cache the reference pays its team's fixed cost and is no ceiling.
  f.outcome.points[3].ceiling_share = {8, 1.2, 1.1, 1.3, 0.99};
  f.outcome.points[3].ceiling_applies = false;
  const std::vector<std::string> lines = result_warnings(f.outcome);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("sum: 4 threads (110.0 %)"), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find("sum_par:"), std::string::npos) << lines[0];
}

// An in-cache cell lasts milliseconds, so the host's bursts decide its GB/s
// from process to process: the warning must name the in-cache cells that
// lost time to the host, and neither a memory-sized cell (where the rounds
// outlast the bursts) nor an in-cache cell the host left alone.
TEST(SweepWarnings, InCacheCellsThatLostTimeToTheHostAreNamed) {
  fixture f = make_fixture();
  for (sweep_point& p : f.outcome.points) {
    p.converged = true;
    p.drifted = false;
  }
  const steal_time stolen{0.2, 1.0, true};
  f.outcome.cells = {{}, {}, {}};
  f.outcome.cells[0].threads = 1;
  f.outcome.cells[0].elements = 1 << 20;
  f.outcome.cells[0].sequential_regime = regime::l3;
  f.outcome.cells[0].steal = stolen;
  f.outcome.cells[1].threads = 4;
  f.outcome.cells[1].elements = 1 << 28;
  f.outcome.cells[1].sequential_regime = regime::memory;
  f.outcome.cells[1].steal = stolen;
  f.outcome.cells[2].threads = 2;
  f.outcome.cells[2].elements = 1 << 12;
  f.outcome.cells[2].sequential_regime = regime::l1;
  f.outcome.cells[2].steal = {0.001, 1.0, true};
  const std::vector<std::string> lines = result_warnings(f.outcome);
  const auto in_cache = std::find_if(
      lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("in the caches");
      });
  ASSERT_NE(in_cache, lines.end());
  EXPECT_NE(in_cache->find("(1 cell: 1 thread 4 MiB)"), std::string::npos)
      << *in_cache;

  f.outcome.cells[0].steal = {};  // unknown, as on bare metal
  for (const std::string& line : result_warnings(f.outcome)) {
    EXPECT_FALSE(line.starts_with("in the caches")) << line;
  }
}

// A read on the same CPUs in two levels of time is the host moving them,
// and only from memory at two threads or more: at one thread nothing is
// shared, and in the caches a step is the host's steal bursts, said by
// their own line. A dense spread is no step.
TEST(SweepWarnings, ReadsInTwoLevelsFromMemoryNameTheHost) {
  fixture f = make_fixture();
  const std::vector<double> two_levels = {0.017, 0.030, 0.017, 0.017, 0.031,
                                          0.017, 0.030, 0.018};
  struct cell_case {
    std::uint32_t threads;
    regime where;
    std::vector<double> reference;
  };
  const cell_case cases[] = {
      {4, regime::memory, two_levels},  // named
      {1, regime::memory, two_levels},
      {8, regime::l3, two_levels},
      {15, regime::memory, {0.011, 0.012, 0.011, 0.0115, 0.0125, 0.011}},
  };
  f.outcome.cells.clear();
  for (const cell_case& c : cases) {
    sweep_cell cell;
    cell.threads = c.threads;
    cell.elements = 1 << 28;
    cell.sequential_regime = c.where;
    cell.reference = c.reference;
    f.outcome.cells.push_back(cell);
  }
  std::vector<std::string> named;
  for (const std::string& line : result_warnings(f.outcome)) {
    if (line.starts_with("the read reference took two levels")) {
      named.push_back(line);
    }
  }
  ASSERT_EQ(named.size(), 1u);
  EXPECT_NE(named[0].find("at 1 cell: 4 threads (17.00 ms in 5 rounds, "
                          "30.00 ms in 3)"),
            std::string::npos)
      << named[0];
}

// At 1 thread sum and the static read run the same loop, so sum below the
// read by its whole interval is the machine moving within the process. The
// warning must name such an in-cache point, and not a point whose interval
// reaches 90 %, one where the read's team cost makes sum the faster, one at
// more threads (the read is parallel there) or one from memory.
TEST(SweepWarnings, ASequentialKernelBelowTheSameLoopInTheStaticReadIsNamed) {
  fixture f = make_fixture();
  const auto base = std::find_if(
      f.outcome.points.begin(), f.outcome.points.end(),
      [](const sweep_point& p) { return p.sequential && p.threads == 1; });
  ASSERT_NE(base, f.outcome.points.end());
  struct point_case {
    std::uint32_t threads;
    std::uint64_t elements;
    regime where;
    median_interval share;
  };
  const point_case cases[] = {
      {1, 1 << 20, regime::l3, {9, 0.60, 0.53, 0.68, 0.96}},  // named
      {1, 1 << 16, regime::l2, {9, 0.85, 0.70, 0.95, 0.96}},  // reaches 90 %
      {1, 1 << 12, regime::l1, {9, 5.0, 4.0, 6.0, 0.96}},     // team cost
      {4, 1 << 20, regime::l3, {9, 0.30, 0.25, 0.35, 0.96}},  // parallel read
      {1, 1 << 28, regime::memory, {9, 0.60, 0.50, 0.70, 0.96}},
  };
  std::vector<sweep_point> points;
  for (const point_case& c : cases) {
    sweep_point p = *base;
    p.threads = c.threads;
    p.elements = c.elements;
    p.data_regime = c.where;
    p.static_share = c.share;
    p.converged = true;
    p.drifted = false;
    points.push_back(p);
  }
  f.outcome.points = points;
  auto same_loop_line = [&f]() -> std::string {
    for (const std::string& line : result_warnings(f.outcome)) {
      if (line.starts_with("at 1 thread the sequential kernel")) return line;
    }
    return "";
  };
  const std::string line = same_loop_line();
  EXPECT_NE(line.find("(sum at 4 MiB (60.0 %))"), std::string::npos) << line;
  EXPECT_EQ(line.find("sum at", line.find("sum at") + 1), std::string::npos)
      << line;

  f.outcome.points[0].static_share = {9, 0.97, 0.90, 1.02, 0.96};
  EXPECT_EQ(same_loop_line(), "");
}

// A point is its count and, with several sizes, its size, each beside its
// own figure; past the first few the line says how many it left out
// instead of ending in "..." that names none.
TEST(SweepWarnings, ALongListNamesEachPointAndCountsTheRest) {
  fixture f = make_fixture();
  f.outcome.sizes = {1024, 2048};
  f.outcome.plan.precision_percent = 1.0;
  // Ten of 25 points: a minority, so listed point by point.
  std::vector<sweep_point> points;
  for (int i = 0; i < 25; ++i) {
    sweep_point p = f.outcome.points[0];
    p.threads = i < 5 ? 1 : i < 10 ? 4 : 8;
    p.elements = 1024u << (i % 5);
    p.converged = i >= 10;
    p.drifted = false;
    p.precision_percent = 3.0;
    points.push_back(p);
  }
  f.outcome.points = points;
  const std::vector<std::string> lines = result_warnings(f.outcome);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("at 10 of 25 points: sum: 1 thread 4 KiB (+/-3.0 %), "
                          "1 thread 8 KiB (+/-3.0 %)"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("4 threads 8 KiB (+/-3.0 %)"), std::string::npos)
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(
      "; and 2 more (the CSV and the JSON give every point)"))
      << lines[0];
}

TEST(SweepProgress, LinesNeverExceedTheWidth) {
  sweep_position where;
  where.name = "sum_par_rr_no_cache";
  where.threads = 15;
  where.thread_index = 4;
  where.thread_counts = 5;
  where.round = 12;
  where.min_rounds = 5;
  where.active_kernels = 7;
  where.seconds_left = 1234.5;
  for (const bool warmup : {false, true}) {
    where.warmup = warmup;
    for (std::size_t width = 0; width <= 120; ++width) {
      const std::string line = progress_line(where, width);
      EXPECT_LE(line.size(), width) << line;
    }
    const std::string full = progress_line(where, 200);
    EXPECT_NE(full.find(warmup ? "warm-up 12" : "round 12"), std::string::npos)
        << full;
    EXPECT_NE(full.find("sum_par_rr_no_cache"), std::string::npos);
    EXPECT_NE(full.find("about 1235 s left"), std::string::npos) << full;
  }
  where.warmup = true;
  where.round = 0;
  where.sizes = 9;
  where.size_index = 2;
  where.elements = 65536;
  const std::string calibrating = progress_line(where, 200);
  EXPECT_NE(calibrating.find("65536 elements (3/9)"), std::string::npos)
      << calibrating;
  EXPECT_NE(calibrating.find("calibrating"), std::string::npos) << calibrating;
  // A run with work left is never said to have none; before anything has
  // been timed the line gives no time at all.
  where.seconds_left = 0.01;
  EXPECT_NE(progress_line(where, 200).find("about 1 s left"), std::string::npos);
  where.seconds_left = -1.0;
  EXPECT_EQ(progress_line(where, 200).find(" left"), std::string::npos);
  where.warmup = false;
  where.counting = true;
  where.round = 2;
  EXPECT_NE(progress_line(where, 200).find("counting 2/5"), std::string::npos)
      << progress_line(where, 200);
  // Multi-byte characters count as one column and are never cut in half.
  EXPECT_EQ(fit_to_width("ab\xc2\xb1\xc2\xb1\xc2\xb1gh", 6), "ab\xc2\xb1...");
  EXPECT_EQ(fit_to_width("abc", 3), "abc");
}

}  // namespace
}  // namespace parsum

// With -t 1,2,4 --max-time 2 each count took 5-6 s (its minimum rounds run
// whatever the budget) and nothing said so, while a warning spoke of "2.0 s
// per thread count": the overrun is said, with where, and only past half
// again the budget and never under --precision 0.
namespace parsum {
namespace {

TEST(BudgetNote, SaysWhereTheMinimumRoundsRanPastTheBudget) {
  const struct {
    const char* name;
    double precision, spent_at_4;
    bool said;
    double spent_at_1 = 1.8;
  } cases[] = {
      {"overrun", 2.0, 6.2, true},
      {"within half again", 2.0, 2.9, false},
      {"precision 0 runs its rounds", 0.0, 6.2, false},
      // The first count left 1.8 s, which the second may spend.
      {"within what the count before left", 2.0, 4.0, false, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sweep_outcome o;
    o.plan.threads = {1, 4};
    o.plan.max_seconds = 2.0;
    o.plan.repetitions = 5;
    o.plan.precision_percent = c.precision;
    for (const auto& [t, spent] :
         {std::pair{1u, c.spent_at_1 / 2}, {4u, c.spent_at_4 / 2}}) {
      for (int size = 0; size < 2; ++size) {  // two sizes a count: they add
        sweep_cell cell;
        cell.threads = t;
        cell.elapsed_seconds = spent;
        o.cells.push_back(cell);
      }
    }
    const std::string note = budget_note(o);
    EXPECT_EQ(!note.empty(), c.said) << note;
    if (c.said) {
      EXPECT_NE(note.find("up to 6.2 s (at 4 threads) against its budget of "
                          "2.2 s (--max-time and what the counts before it "
                          "left)"),
                std::string::npos)
          << note;
    }
  }
}

}  // namespace
}  // namespace parsum
